// Windows only: the manifest built into the shipped updater program. Without it, paths past
// MAX_PATH reach only the platform layer's own file operations, never the standard library's.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/build_path.hpp"

namespace {

// The program's manifest resource (type RT_MANIFEST, id 1), read from its file without
// starting it; empty when it has none.
std::string manifest_of(const std::filesystem::path& program) {
  const HMODULE module = ::LoadLibraryExW(
      program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) throw std::runtime_error("cannot load " + program.string());
  std::string text;
  if (const HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    if (const HGLOBAL loaded = ::LoadResource(module, resource)) {
      const auto* bytes = static_cast<const char*>(::LockResource(loaded));
      if (bytes != nullptr) text.assign(bytes, ::SizeofResource(module, resource));
    }
  }
  ::FreeLibrary(module);
  return text;
}

TEST(WindowsManifest, TheUpdaterTakesLongPathsAndRunsWithTheRightsOfWhoStartsIt) {
  const std::string manifest = manifest_of(test_support::build_path(SHIPPED_UPDATER_BINARY));
  ASSERT_FALSE(manifest.empty()) << "the updater has no manifest";
  EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                          "WindowsSettings\">true</longPathAware>"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos)
      << manifest;
}

}  // namespace
