// The read ledger pairs each read of a block with the check's read of it, in whichever order
// they come, and fails the archive where any pair differs or the check missed a block.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "zip/failure.hpp"
#include "zip/read_ledger.hpp"

namespace {

using zip::ReadLedger;

constexpr std::uint64_t BLOCK = ReadLedger::BLOCK_BYTES;
constexpr std::uint64_t SIZE = 2 * BLOCK + 100;  // two whole blocks and a short last one

std::vector<unsigned char> block_bytes(std::uint64_t block, unsigned char fill) {
  return std::vector<unsigned char>(ReadLedger(SIZE, "a.zip").block_length(block), fill);
}

// One step: a read (by the extraction or by the check) of a block, or the seal.
struct Step {
  enum class Kind { read, check, seal } kind;
  std::uint64_t block = 0;
  unsigned char fill = 'a';
  std::size_t cut = 0;  // bytes missing at the block's end: a short read
};

struct LedgerCase {
  std::string label;
  std::vector<Step> steps;
  int failing_step;  // the step that throws archive_changed; -1 for none
};

void PrintTo(const LedgerCase& row, std::ostream* out) {
  *out << row.label;
}

Step read(std::uint64_t block, unsigned char fill = 'a', std::size_t cut = 0) {
  return {Step::Kind::read, block, fill, cut};
}
Step check(std::uint64_t block, unsigned char fill = 'a', std::size_t cut = 0) {
  return {Step::Kind::check, block, fill, cut};
}
Step seal() {
  return {Step::Kind::seal};
}

class ReadLedgerTest : public testing::TestWithParam<LedgerCase> {};

TEST_P(ReadLedgerTest, FailsWhereAReadDiffersFromTheChecksOrTheCheckMissedABlock) {
  ReadLedger ledger(SIZE, "a.zip");
  ASSERT_EQ(ledger.blocks(), 3U);
  const std::vector<Step>& steps = GetParam().steps;
  for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
    const Step& step = steps[static_cast<std::size_t>(i)];
    std::vector<unsigned char> bytes = block_bytes(step.block, step.fill);
    bytes.resize(bytes.size() - step.cut);
    const auto run = [&] {
      if (step.kind == Step::Kind::read) ledger.note_read(step.block, bytes);
      if (step.kind == Step::Kind::check) ledger.note_check(step.block, bytes);
      if (step.kind == Step::Kind::seal) ledger.seal();
    };
    if (i != GetParam().failing_step) {
      EXPECT_NO_THROW(run()) << "step " << i;
      continue;
    }
    try {
      run();
      ADD_FAILURE() << "step " << i << " passed";
    } catch (const zip::Failure& failure) {
      EXPECT_EQ(failure.reason(), zip::Reason::archive_changed);
      EXPECT_STREQ(failure.what(), "a.zip: the archive changed while it was read");
    }
    return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ReadLedgerTest,
    testing::Values(
        LedgerCase{"reads before the check, the same",
                   {read(0), read(2), read(0), check(0), check(1), check(2), seal()},
                   -1},
        LedgerCase{"reads after the check and after the seal, the same",
                   {check(0), check(1), check(2), read(1), seal(), read(2), read(0)},
                   -1},
        LedgerCase{"a read before the check differs",
                   {read(1, 'x'), check(0), check(1), check(2), seal()},
                   4},
        LedgerCase{"a read after the check differs", {check(0), check(1), read(1, 'x')}, 2},
        LedgerCase{"a read after the seal differs",
                   {check(0), check(1), check(2), seal(), read(2, 'x')},
                   4},
        LedgerCase{"a read cut short", {check(0), check(1), check(2), read(2, 'a', 1)}, 3},
        LedgerCase{"the check cut short", {check(0), check(1), check(2, 'a', 1), seal()}, 3},
        LedgerCase{"the check missed a block", {check(0), check(2), seal()}, 2},
        LedgerCase{"the check read a block twice, differently",
                   {check(0), check(1), check(2), check(1, 'x'), seal()},
                   4}));

}  // namespace
