// The release settings of the test builds: the tests' own download server and
// signing key, from VARNU_TEST_RELEASE_BASE_URL and VARNU_TEST_RELEASE_PUBLIC_KEY.
// Only test programs link this; the shipped program has its build settings.
#include <cstdlib>

#include "release/client.h"

namespace varnu::release {

ClientSettings releaseSettings() {
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  return {env("VARNU_TEST_RELEASE_BASE_URL"), env("VARNU_TEST_RELEASE_PUBLIC_KEY")};
}

}  // namespace varnu::release
