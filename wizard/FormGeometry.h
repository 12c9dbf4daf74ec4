// The wizard window's fixed geometry in pixels at 96 DPI, shared by both faces: the Qt window draws it
// as it stands, the Windows window scales it with the monitor's DPI.
#pragma once

namespace tandrel::wizard {

inline constexpr int kClientWidth = 392;
inline constexpr int kClientHeight = 268;
inline constexpr int kHeaderHeight = 22;
inline constexpr int kPageHeight = 205;
inline constexpr int kButtonBarHeight = 41;
inline constexpr int kButtonWidth = 105;
inline constexpr int kButtonHeight = 25;
inline constexpr int kPictureWidth = 120;
inline constexpr int kPictureHeight = 90;

static_assert(kHeaderHeight + kPageHeight + kButtonBarHeight == kClientHeight,
              "header, page and button bar fill the window");

} // namespace tandrel::wizard
