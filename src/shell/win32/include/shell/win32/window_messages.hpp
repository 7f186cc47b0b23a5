#pragma once
// What other programs may know of the main window: its class, caption and the private
// messages it answers. Tests drive the window through these, as the shell does.
#include <windows.h>

namespace merovan::shell::win32 {

inline constexpr const wchar_t* kWindowClassName = L"MerovanServerWindow";
inline constexpr const wchar_t* kWindowCaption = L"Servidor Merovan";
// The log control's child id.
inline constexpr int kLogControlId = 1;

// Log entries are waiting for the window's thread (see MemoLog).
inline constexpr UINT kShowQueuedMessage = WM_APP + 1;
// The tray icon's notifications: lParam holds the mouse message, WM_LBUTTONDBLCLK restores.
inline constexpr UINT kTrayMessage = WM_APP + 2;
// The window was minimised; hiding it inside the minimise itself would confuse its state.
inline constexpr UINT kHideMinimisedMessage = WM_APP + 3;

}  // namespace merovan::shell::win32
