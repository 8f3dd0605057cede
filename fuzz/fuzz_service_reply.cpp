// Replies of the maker's service on arbitrary bytes: the JSON envelope, and the update offer
// made from it (version texts, links and notes come from the service).
#include "feedback/server_api.h"
#include "feedback/update_checker.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ApiResult result = ServerApi::parseEnvelope(body);
    (void)UpdateChecker::offerFrom(result, QStringLiteral("1.0.0"));
    (void)UpdateChecker::offerFrom(result, QString());
    return 0;
}
