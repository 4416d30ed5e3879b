#pragma once

#include <cstdint>
#include <string>

namespace mixtrel::calculator {

// One bottle of base as the user entered it. Title is UTF-8.
struct TLiquidBase {
    std::string Title;
    std::int32_t Size = 0;
    double PG = 0;
    double VG = 0;
    double PEG400 = 0;
    double H2O = 0;
    double Nikotin = 0;

    friend bool operator==(const TLiquidBase&, const TLiquidBase&) = default;
};

} // namespace mixtrel::calculator
