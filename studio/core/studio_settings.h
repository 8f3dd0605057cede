#pragma once
// The studio's settings: every key the studio and its tools read or write, with its type and its
// default, in one place. They live in the user's settings file of organisation and application
// "Tessaly" (on Linux ~/.config/Tessaly/Tessaly.conf); nothing else opens that file, so no key is
// spelt, and no default given, anywhere else. Reads and writes are cheap (QSettings keeps the
// file in memory) and may happen on any thread.

#include <QString>

namespace StudioSettings {

// "engine/path": the vorn-engine the user (or run_chain --engine) chose; empty for none.
QString enginePath();
void setEnginePath(const QString& path);

// The base-map tile servers: "map/gaodeImageryHost" and "map/gaodeRoadHost" (a "%1" in them is
// the mirror number, 1 to 4) and "map/osmHost". Scheme and host, nothing after it.
inline constexpr char kDefaultGaodeImageryHost[] = "https://webst0%1.is.autonavi.com";
inline constexpr char kDefaultGaodeRoadHost[] = "https://webrd0%1.is.autonavi.com";
inline constexpr char kDefaultOsmHost[] = "https://tile.openstreetmap.org";
QString gaodeImageryHost();
QString gaodeRoadHost();
QString osmHost();

// "account/apiBase": the base address of the service's account API (update check, login), as
// written; the caller drops trailing slashes. The maker's host is ours to choose; an
// unconfigured studio names one that never resolves.
inline constexpr char kDefaultApiBase[] = "https://service.tessaly.invalid/api";
QString apiBase();

// "feedback/url": where a feedback bundle is uploaded; "feedback/account": the account a bundle
// names, empty for none.
inline constexpr char kDefaultFeedbackUrl[] = "https://service.tessaly.invalid/api/feedback/upload";
QString feedbackUrl();
QString feedbackAccount();

// "newProject/location": the folder the last new project was made in; empty before the first.
QString newProjectLocation();
void setNewProjectLocation(const QString& folder);

// "export/lastDir": the folder the last export went to; empty before the first.
QString exportFolder();
void setExportFolder(const QString& folder);

// The older studio kept its recent-projects list under "recentProjects" of its own settings
// file (organisation "Vorn", application "VornStudio"); forgets that key, and only that one.
void forgetLegacyRecentProjects();

} // namespace StudioSettings
