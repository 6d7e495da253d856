// The contract as clients discover it, rendered from the library served here, against
// contract-description.txt. The Windows build's test renders the library that the IDL
// compiler built into the executable against the same file, so both serve one contract.
#include "platform/com_ptr.h"
#include "platform/typelib.h"
#include "typelib/typelib_description.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using sentrel::platform::Bstr;
using sentrel::platform::ComPtr;

std::string SourcePath(const char* relative) {
  const char* dir = std::getenv("SENTREL_SOURCE_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + relative;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TypeLibDescription, ServedLibraryMatchesTheContractDescription) {
  ComPtr<ITypeLib> library;
  ASSERT_EQ(LoadTypeLib(Bstr::FromAnsi(SourcePath("resources/QRXSentrelManager.idl")).get(), library.put()), S_OK);
  const std::string expected = ReadFile(SourcePath("tests/typelib/contract-description.txt"));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(sentrel::testing::DescribeTypeLib(library.get()), expected);
}

}  // namespace
