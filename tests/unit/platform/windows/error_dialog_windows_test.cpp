// The error message box on Windows: what user32's MessageBoxW is asked to
// show, seen through a stand-in for it (no one is there to close a real box).
#include "platform/error_dialog.h"

#include <gtest/gtest.h>

#include "platform/windows/message_box.h"

namespace varnu::platform {
namespace {

struct Shown {
  HWND owner;
  std::wstring text, title;
  UINT style;
};
std::vector<Shown> shown;

int WINAPI recordMessageBox(HWND owner, LPCWSTR text, LPCWSTR title, UINT style) {
  shown.push_back({owner, text, title, style});
  return IDOK;
}

TEST(WindowsErrorDialog, AnOwnerlessBoxWithTheErrorIconAndTheTextsInUtf16) {
  shown.clear();
  MessageBoxCall former = replaceMessageBoxCall(&recordMessageBox);
  showErrorDialog("Varnu Studio", "open \"C:/Users/\u00e9l\u00e8ve/\U0001F600\": denied");
  replaceMessageBoxCall(former);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].owner, nullptr);
  EXPECT_EQ(shown[0].title, L"Varnu Studio");
  EXPECT_EQ(shown[0].text, L"open \"C:/Users/\u00e9l\u00e8ve/\U0001F600\": denied");
  EXPECT_EQ(shown[0].style, 16u);
}

}  // namespace
}  // namespace varnu::platform
