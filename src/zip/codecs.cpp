#include "zip/codecs.hpp"

#include <bzlib.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zip/format.hpp"

namespace zip {

namespace {

// The compressed bytes of one member, handed out buffer by buffer, and the checks on what
// they decode to. Every codec below feeds from `next_input` and emits through `emit`.
class MemberStream {
 public:
  MemberStream(const ArchiveSource& source, const MemberData& data, const MemberRef& member,
               const DataSink& sink, std::span<unsigned char> input)
      : source_(source),
        data_(data),
        member_(member),
        sink_(sink),
        input_(input),
        next_offset_(data.offset),
        compressed_left_(data.compressed_size) {
    if (data.offset > source.size() || source.size() - data.offset < data.compressed_size) {
      fail(Reason::data_past_end);
    }
  }

  bool input_left() const noexcept { return compressed_left_ > 0; }

  // The next buffer of compressed bytes; empty once all are handed out.
  std::span<unsigned char> next_input() {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(compressed_left_, input_.size()));
    std::span<unsigned char> chunk = input_.first(wanted);
    if (source_.read_at(next_offset_, chunk) != wanted) {
      fail(Reason::data_past_end);
    }
    next_offset_ += wanted;
    compressed_left_ -= wanted;
    return chunk;
  }

  // Passes decoded bytes on, stopping as soon as they exceed the recorded size.
  void emit(std::span<const unsigned char> bytes) {
    if (bytes.empty()) return;
    if (bytes.size() > data_.uncompressed_size - produced_) {
      fail(Reason::data_longer_than_recorded);
    }
    crc_ = crc32(crc_, bytes);
    produced_ += bytes.size();
    sink_(bytes);
  }

  // The checks once the codec has reached the end of its data.
  void finish() const {
    if (produced_ != data_.uncompressed_size) fail(Reason::data_shorter_than_recorded);
    if (crc_ != data_.crc32) fail(Reason::crc_mismatch);
  }

  // Fails this member; `value` names the codec or method where the reason's words want it.
  [[noreturn]] void fail(Reason reason, std::string_view value = {}) const {
    throw_failure(source_.name(), reason, member_, value);
  }

  std::uint64_t uncompressed_size() const noexcept { return data_.uncompressed_size; }

 private:
  const ArchiveSource& source_;
  const MemberData& data_;
  const MemberRef& member_;
  const DataSink& sink_;
  std::span<unsigned char> input_;
  std::uint64_t next_offset_;
  std::uint64_t compressed_left_;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
};

// Stored data goes straight from the archive into the output buffer and on.
void copy_stored(MemberStream& stream, const MemberData& data) {
  if (data.compressed_size != data.uncompressed_size) {
    stream.fail(Reason::stored_sizes_differ);
  }
  while (stream.input_left()) stream.emit(stream.next_input());
}

void inflate(MemberStream& stream, inflate_state& state, std::span<unsigned char> output) {
  isal_inflate_init(&state);
  state.crc_flag = ISAL_DEFLATE;
  while (true) {
    if (state.avail_in == 0 && stream.input_left()) {
      const std::span<unsigned char> chunk = stream.next_input();
      state.next_in = chunk.data();
      state.avail_in = static_cast<std::uint32_t>(chunk.size());
    }
    state.next_out = output.data();
    state.avail_out = static_cast<std::uint32_t>(output.size());
    if (isal_inflate(&state) < 0) stream.fail(Reason::data_undecodable, "Deflate");
    const std::size_t produced = output.size() - state.avail_out;
    stream.emit(output.first(produced));
    if (state.block_state == ISAL_BLOCK_FINISH) return;
    if (produced == 0 && state.avail_in == 0 && !stream.input_left()) {
      stream.fail(Reason::data_ends_early);
    }
  }
}

void bunzip(MemberStream& stream, std::span<unsigned char> output) {
  bz_stream state{};
  const int init = BZ2_bzDecompressInit(&state, 0, 0);
  if (init != BZ_OK) stream.fail(Reason::decoder_unavailable, "bzip2");
  struct End {
    bz_stream& state;
    ~End() { BZ2_bzDecompressEnd(&state); }
  } end{state};

  while (true) {
    if (state.avail_in == 0 && stream.input_left()) {
      const std::span<unsigned char> chunk = stream.next_input();
      state.next_in = reinterpret_cast<char*>(chunk.data());
      state.avail_in = static_cast<unsigned>(chunk.size());
    }
    state.next_out = reinterpret_cast<char*>(output.data());
    state.avail_out = static_cast<unsigned>(output.size());
    const int result = BZ2_bzDecompress(&state);
    if (result != BZ_OK && result != BZ_STREAM_END) stream.fail(Reason::data_undecodable, "bzip2");
    const std::size_t produced = output.size() - state.avail_out;
    stream.emit(output.first(produced));
    if (result == BZ_STREAM_END) return;
    if (produced == 0 && state.avail_in == 0 && !stream.input_left()) {
      stream.fail(Reason::data_ends_early);
    }
  }
}

// LZMA in ZIP: a 4-byte header (the encoder's version, two bytes, then the size of the
// properties, two bytes little-endian), the 5 LZMA1 property bytes, then the raw stream, which
// ends with an end marker or after the recorded uncompressed size (flag bit 1 tells which).
// Where the marker ends it, the stream is decoded up to its marker and the recorded size only
// checked, as for the other methods: a wrong size is damage to the directory, not undecodable
// data (the decoder would reject a marker found before the size it was given).
void unlzma(MemberStream& stream, const MemberData& data, std::span<unsigned char> output) {
  constexpr std::size_t HEADER_SIZE = 4;
  constexpr std::size_t PROPERTIES_SIZE = 5;

  std::span<unsigned char> chunk = stream.next_input();
  if (chunk.size() < HEADER_SIZE + PROPERTIES_SIZE) stream.fail(Reason::data_ends_early);
  if (chunk[2] != PROPERTIES_SIZE || chunk[3] != 0) {
    stream.fail(Reason::lzma_properties_unsupported);
  }

  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, chunk.data() + HEADER_SIZE, PROPERTIES_SIZE) !=
      LZMA_OK) {
    stream.fail(Reason::lzma_properties_invalid);
  }
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  struct FreeOptions {
    lzma_options_lzma* options;
    ~FreeOptions() { std::free(options); }  // allocated by liblzma with malloc
  } free_options{options};

  // A dictionary larger than the whole output is never used; capping it keeps a forged
  // header from reserving gigabytes.
  const std::uint64_t useful_dictionary =
      std::max<std::uint64_t>(stream.uncompressed_size(), LZMA_DICT_SIZE_MIN);
  if (options->dict_size > useful_dictionary) {
    options->dict_size = static_cast<std::uint32_t>(useful_dictionary);
  }
  filters[0].id = LZMA_FILTER_LZMA1EXT;
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  const std::uint64_t size_to_decode =
      data.lzma_end_marker ? LZMA_VLI_UNKNOWN : stream.uncompressed_size();
  options->ext_size_low = static_cast<std::uint32_t>(size_to_decode);
  options->ext_size_high = static_cast<std::uint32_t>(size_to_decode >> 32);

  lzma_stream state = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&state, filters) != LZMA_OK) {
    stream.fail(Reason::decoder_unavailable, "LZMA");
  }
  struct End {
    lzma_stream& state;
    ~End() { lzma_end(&state); }
  } end{state};

  chunk = chunk.subspan(HEADER_SIZE + PROPERTIES_SIZE);
  state.next_in = chunk.data();
  state.avail_in = chunk.size();
  while (true) {
    if (state.avail_in == 0 && stream.input_left()) {
      chunk = stream.next_input();
      state.next_in = chunk.data();
      state.avail_in = chunk.size();
    }
    state.next_out = output.data();
    state.avail_out = output.size();
    const lzma_ret result = lzma_code(&state, LZMA_RUN);
    const std::size_t produced = output.size() - state.avail_out;
    // What decoded before an error goes out first, so that data running past its recorded
    // size shows as such even where the decoder stops on it.
    stream.emit(output.first(produced));
    if (result != LZMA_OK && result != LZMA_STREAM_END && result != LZMA_BUF_ERROR) {
      stream.fail(Reason::data_undecodable, "LZMA");
    }
    if (result == LZMA_STREAM_END) return;
    if (result == LZMA_BUF_ERROR ||
        (produced == 0 && state.avail_in == 0 && !stream.input_left())) {
      stream.fail(Reason::data_ends_early);
    }
  }
}

}  // namespace

std::string method_text(std::uint16_t method) {
  // The methods of the format's list that archivers write; a game team meets these.
  const auto name = [](std::uint16_t number) -> std::string_view {
    switch (number) {
      case 1:
        return "Shrink";
      case 2:
      case 3:
      case 4:
      case 5:
        return "Reduce";
      case 6:
        return "Implode";
      case 9:
        return "Deflate64";
      case 10:
        return "PKWARE DCL Implode";
      case 18:
        return "IBM TERSE";
      case 19:
        return "IBM LZ77 z";
      case 93:
        return "Zstandard";
      case 95:
        return "XZ";
      case 98:
        return "PPMd";
      case 99:
        return "WinZip AES encryption";
      default:
        return {};
    }
  };
  std::string text = std::to_string(method);
  if (const std::string_view known = name(method); !known.empty()) {
    text += " (" + std::string(known) + ")";
  }
  return text;
}

std::uint32_t crc32(std::uint32_t crc, std::span<const unsigned char> bytes) noexcept {
  return crc32_gzip_refl(crc, bytes.data(), bytes.size());
}

MemberDecoder::MemberDecoder(std::size_t buffer_size)
    : input_(buffer_size), output_(buffer_size), inflate_(std::make_unique<inflate_state>()) {}

MemberDecoder::~MemberDecoder() = default;

void MemberDecoder::decode(const ArchiveSource& source, const MemberData& data,
                           const MemberRef& member, const DataSink& sink) {
  MemberStream stream(source, data, member, sink, input_);
  switch (data.method) {
    case METHOD_STORED:
      copy_stored(stream, data);
      break;
    case METHOD_DEFLATE:
      inflate(stream, *inflate_, output_);
      break;
    case METHOD_BZIP2:
      bunzip(stream, output_);
      break;
    case METHOD_LZMA:
      unlzma(stream, data, output_);
      break;
    default:
      stream.fail(Reason::method_unsupported, std::to_string(data.method));
  }
  stream.finish();
}

}  // namespace zip
