#ifndef LOOMI_PLATFORM_FONTS_H
#define LOOMI_PLATFORM_FONTS_H

namespace Platform {

// Makes the product's font family names resolve to a font that is installed
// here. Call before the application font is set.
void prepareFonts();

} // namespace Platform

#endif // LOOMI_PLATFORM_FONTS_H
