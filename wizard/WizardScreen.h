// What the wizard window shows at a moment, as the core keeps it: the active page, the four buttons,
// the texts that change, the progress bar, the selection list and the three options. A face draws it;
// it decides nothing of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "update/UpdateProcedure.h"

namespace tandrel::wizard {

// The six pages, in their order.
enum class TPage : uint8_t { Introduction, Connection, Selection, Update, Success, Fail };
inline constexpr size_t kPageCount = 6;

// The four buttons of the button bar, in their tab order's sense: left, middle, right (two share the
// right place).
enum class TButton : uint8_t { Cancel, ReStart, Next, Close };
inline constexpr size_t kButtonCount = 4;

// The three check boxes of the introduction page.
enum class TOption : uint8_t { UpdateSameFirmware, UpdateSameResource, PutDataVerify };

// The caption of a page ("Einleitung", ...): the header label always shows the active page's.
const char* PageCaption(TPage page);

struct TButtonState {
    bool Visible = false;
    bool Enabled = true;
    std::string Caption; // UTF-8, "&" before the access key
    bool operator==(const TButtonState&) const = default;
};

struct TSelectionItem {
    std::string Text; // "Addresse %d"
    uint16_t NetworkAddress = 0;
    bool operator==(const TSelectionItem&) const = default;
};

// What a change asks to be painted at once (the rest is painted when the event loop gets to it).
enum class TRepaint : uint8_t { None, Window, ProgressBar };

struct TWizardScreen {
    TPage Page = TPage::Introduction;
    std::array<TButtonState, kButtonCount> Buttons;
    // The button Enter presses when no button has the focus.
    TButton Default = TButton::Next;
    // The button the core gave the focus last; FocusRequests counts how often it did, so that a face
    // moves the focus only when the core asks (the user may move it meanwhile).
    TButton Focus = TButton::Next;
    uint32_t FocusRequests = 0;
    // The failure message (red, on the failure page) and the status of the update page.
    std::string FailMessage;
    std::string UpdateInfo;
    bool ProgressShown = false; // the bar and its label "Fortschritt"
    int ProgressPosition = 0;   // 0..100
    // The selection list in its (text) order; ItemsVersion counts refills. Selected is the index of the
    // chosen item, -1 when the list is empty.
    std::vector<TSelectionItem> Items;
    uint32_t ItemsVersion = 0;
    int Selected = -1;
    update::TUpdateOptions Options;

    const TButtonState& Button(TButton button) const { return Buttons[static_cast<size_t>(button)]; }
    TButtonState& Button(TButton button) { return Buttons[static_cast<size_t>(button)]; }
    // Shown and enabled: a press does something.
    bool Usable(TButton button) const { return Button(button).Visible && Button(button).Enabled; }
    const char* Header() const { return PageCaption(Page); }
};

} // namespace tandrel::wizard
