// The public key a program is built with (TARNWICK_UPDATE_PUBLIC_KEY, minisign's text form), or
// none. The build checks its form; a key that still fails to read stops the program rather than
// let it install unsigned updates.
#include "updater/update_signature.hpp"

namespace updater {

std::optional<signature::PublicKey> built_in_public_key() {
#ifdef TARNWICK_UPDATE_PUBLIC_KEY
  return public_key_from_text(TARNWICK_UPDATE_PUBLIC_KEY);
#else
  return std::nullopt;
#endif
}

}  // namespace updater
