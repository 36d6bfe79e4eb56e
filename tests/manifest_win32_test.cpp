// The exe carries its application manifest: what Windows reads before the
// program starts (long paths, the UTF-8 code page, the systems it knows).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/utf16.h"

namespace tf {
namespace {

TEST(ManifestTest, ExeDeclaresLongPathsUtf8AndItsSystems) {
  std::string path = TALLYFORGE_BINARY;
  for (char& c : path) {
    if (c == '/') c = '\\';  // the loader takes "\" alone
  }
  const HMODULE exe = ::LoadLibraryExW(platform::Utf16(path).c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr) << TALLYFORGE_BINARY;
  // The manifest a process reads is resource 1 of type RT_MANIFEST.
  const HRSRC found = ::FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const HGLOBAL loaded = ::LoadResource(exe, found);
  ASSERT_NE(loaded, nullptr);
  const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                             ::SizeofResource(exe, found));
  ::FreeLibrary(exe);
  for (const char* wanted :
       {"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
        "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"}) {
    EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted << "\n" << manifest;
  }
}

}  // namespace
}  // namespace tf
