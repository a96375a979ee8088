// The page layout fuzz target's findings, kept in fuzz/page_layout_regressions, through the
// target itself on every test run: a heading that overprinted the body or ran past the page,
// a paragraph of soft hyphens that took minutes. The target aborts on a broken invariant.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(PageLayoutFuzz, EveryRegressionKeepsTheInvariants) {
  std::size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PLAINTEX_LAYOUT_REGRESSIONS)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    ++inputs;
  }
  EXPECT_GE(inputs, 3u);
}

}  // namespace
