// Permission-denied cases under root: root's capabilities to bypass file permissions are taken
// out of the effective set for the lifetime of the object and put back afterwards, so tests of
// unreadable or unwritable files also run in root containers. Windows has no such override: the
// read-only attribute holds for every user.
#pragma once

#ifdef _WIN32

namespace test_support {

class NoPermissionOverride {
 public:
  NoPermissionOverride() = default;
  NoPermissionOverride(const NoPermissionOverride&) = delete;
  NoPermissionOverride& operator=(const NoPermissionOverride&) = delete;
  [[nodiscard]] bool enforced() const { return true; }
};

}  // namespace test_support

#else

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace test_support {

class NoPermissionOverride {
 public:
  NoPermissionOverride() {
    if (capget(data_) != 0) return;
    saved_ = data_[0].effective;
    data_[0].effective &= ~(bit(CAP_DAC_OVERRIDE) | bit(CAP_DAC_READ_SEARCH) | bit(CAP_FOWNER));
    active_ = capset(data_) == 0;
  }
  NoPermissionOverride(const NoPermissionOverride&) = delete;
  NoPermissionOverride& operator=(const NoPermissionOverride&) = delete;
  ~NoPermissionOverride() {
    if (!active_) return;
    data_[0].effective = saved_;
    capset(data_);
  }
  // True when permissions are now enforced for this process: it is not root, or root's
  // override capabilities were dropped.
  [[nodiscard]] bool enforced() const { return geteuid() != 0 || active_; }

 private:
  static std::uint32_t bit(int capability) { return 1U << capability; }
  static int capget(__user_cap_data_struct* data) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return static_cast<int>(syscall(SYS_capget, &header, data));
  }
  static int capset(__user_cap_data_struct* data) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return static_cast<int>(syscall(SYS_capset, &header, data));
  }

  __user_cap_data_struct data_[2]{};
  std::uint32_t saved_ = 0;
  bool active_ = false;
};

}  // namespace test_support

#endif
