// libFuzzer target for the ZIP reader: parses and decodes each input as an archive held in
// memory, writing nothing. Every failure must surface as a zip::Failure with its reason: any
// other exception escapes and counts as a crash, as do what the sanitizers catch.
#include <cstddef>
#include <cstdint>
#include <span>

#include "zip/extract.hpp"
#include "zip/failure.hpp"
#include "zip/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Small buffers so that member data spans many of them, as large members do in practice.
  constexpr std::size_t BUFFER_SIZE = 4096;
  try {
    zip::read_archive_in_memory(std::span(data, size), BUFFER_SIZE);
  } catch (const zip::Failure&) {
    // BadArchive and ordinary failures alike are expected outcomes for arbitrary bytes.
  }
  return 0;
}
