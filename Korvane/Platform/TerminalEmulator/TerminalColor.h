#pragma once

#include <cstdint>

// A colour as the emulator keeps it in a cell: the default colour of its role (foreground or background), an index
// into the 256-colour palette, or a direct RGB value. The view resolves it when it paints, so a palette change also
// recolours text that is already on screen.
namespace TerminalColor {

inline constexpr uint32_t defaultColor = 0;
inline constexpr uint32_t indexedTag = 0x01000000;
inline constexpr uint32_t rgbTag = 0x02000000;
inline constexpr uint32_t tagMask = 0xff000000;

constexpr uint32_t indexed(uint8_t index)
{
    return indexedTag | index;
}

constexpr uint32_t rgb(uint8_t red, uint8_t green, uint8_t blue)
{
    return rgbTag | (uint32_t(red) << 16) | (uint32_t(green) << 8) | blue;
}

constexpr bool isDefault(uint32_t color)
{
    return color == defaultColor;
}

constexpr bool isIndexed(uint32_t color)
{
    return (color & tagMask) == indexedTag;
}

constexpr bool isRgb(uint32_t color)
{
    return (color & tagMask) == rgbTag;
}

constexpr uint8_t index(uint32_t color)
{
    return uint8_t(color & 0xff);
}

// 0xRRGGBB of an RGB colour.
constexpr uint32_t rgbValue(uint32_t color)
{
    return color & 0xffffff;
}

} // namespace TerminalColor
