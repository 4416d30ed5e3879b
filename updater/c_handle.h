#pragma once

// The updater owns the C libraries' objects (OpenSSL's, libcurl's, libacl's) through the
// platform's one holder: CHandle<BIO, &BIO_free_all> owns a BIO*, freed exactly once, on every
// path.

#include "platform/unique_handle.h"

namespace mixtrel::updater {

using platform::CHandle;

} // namespace mixtrel::updater
