// varnu-launcher: installed under the application's own name, it starts the
// current verified version of its product.
#include <string>
#include <vector>

#include "launcher/launcher.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return varnu::launcher::launcherEntry(VARNU_LAUNCHER_PRODUCT, args);
}
