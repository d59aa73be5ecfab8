/*
 * Builds the cancellation error once, so that comparing by identity works.
 */
#include "util/cancel_token.h"

namespace core::util {
const Error& CancelledError() {
  static const Error err = Error::New("cancelled: the caller has gone away");
  return err;
}

}  // namespace core::util
