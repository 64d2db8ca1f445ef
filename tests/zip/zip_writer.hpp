// A small ZIP writer for tests that need an archive of given members: stored members, every
// field written by the project's own code, so the bytes are the same on any machine and no
// external tool is started (which also keeps these tests runnable where no Python is).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "support/temp_cwd.hpp"
#include "zip/codecs.hpp"

namespace zip_test {

// A stored member; a name ending with "/" is a directory member. `mode` is the Unix mode kept in
// the external attributes (0: none).
struct Member {
  std::string name;
  std::string data = {};
  std::uint32_t mode = 0;
  std::uint16_t made_by = 0x031E;  // Unix, version 3.0
  std::uint16_t flags = 1U << 11;  // the name is UTF-8
  std::uint16_t method = 0;        // stored
};

namespace detail {

inline void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFFU);
  out += static_cast<char>(value >> 8U);
}

inline void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFFU));
  put16(out, static_cast<std::uint16_t>(value >> 16U));
}

}  // namespace detail

// The bytes of a ZIP archive holding `members` in the given order, their data as given (stored,
// unless a test marks it otherwise).
inline std::string zip_bytes(const std::vector<Member>& members) {
  using detail::put16;
  using detail::put32;
  std::string out;
  std::string central;
  for (const Member& member : members) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = zip::crc32(
        0, std::span(reinterpret_cast<const unsigned char*>(member.data.data()), member.data.size()));
    const auto size = static_cast<std::uint32_t>(member.data.size());
    const auto name_size = static_cast<std::uint16_t>(member.name.size());
    put32(out, 0x04034b50U);
    put16(out, 20);
    put16(out, member.flags);
    put16(out, member.method);
    put32(out, 0);  // time and date
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, name_size);
    put16(out, 0);
    out += member.name;
    out += member.data;

    put32(central, 0x02014b50U);
    put16(central, member.made_by);
    put16(central, 20);
    put16(central, member.flags);
    put16(central, member.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, name_size);
    put16(central, 0);  // extra field
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, member.mode << 16U);  // external attributes
    put32(central, offset);
    central += member.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50U);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(members.size()));
  put16(out, static_cast<std::uint16_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

inline void write_zip(const std::filesystem::path& archive, const std::vector<Member>& members) {
  test_support::write_all(archive, zip_bytes(members));
}

}  // namespace zip_test
