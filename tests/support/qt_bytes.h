#pragma once

// The signing lab's bytes as Qt holds them.

#include "tests/support/pe_writer.h"

#include <QByteArray>

namespace testsupport {

inline QByteArray toQByteArray(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace testsupport
