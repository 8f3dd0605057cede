#pragma once
// The survey area the studio's tests have the stand-in write its ground products for: 240 m x
// 180 m of WGS 84 / UTM zone 50N. Header-only; for tests that link corva.

#include "ground_products.h"

namespace testing_support {

inline corva::GroundArea standInSurveyArea()
{
    corva::GroundArea area;
    area.minEast = 500000;
    area.maxEast = 500240;
    area.minNorth = 4000000;
    area.maxNorth = 4000180;
    area.meanHeight = 35;
    area.epsg = 32650;
    area.centreLatitude = 36.1;
    area.centreLongitude = 117.0;
    return area;
}

} // namespace testing_support
