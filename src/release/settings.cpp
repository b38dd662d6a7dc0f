// The release build settings of the program (CMake cache variables).
#include "release/client.h"

namespace varnu::release {

ClientSettings releaseSettings() { return {VARNU_RELEASE_BASE_URL, VARNU_RELEASE_PUBLIC_KEY}; }

}  // namespace varnu::release
