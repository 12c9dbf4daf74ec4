// The window's controls: creating them, their fonts and colours, laying them out at the window's DPI,
// the artwork, and drawing the core's screen into them (Refresh).
#include <algorithm>
#include <cstdint>
#include <string>

#include "app-win32/MainWindow.h"
#include "app-win32/Resources.h"
#include "app-win32/WinText.h"
#include "wizard/FormGeometry.h"
#include "wizard/WizardTexts.h"

namespace tandrel::win32face {

namespace {

using wizard::TButton;
using wizard::TPage;

// The window's geometry in pixels at 96 DPI (FormGeometry.h), and this face's own spacing.
using wizard::kButtonBarHeight;
using wizard::kButtonHeight;
using wizard::kButtonWidth;
using wizard::kClientWidth;
using wizard::kHeaderHeight;
using wizard::kPictureHeight;
using wizard::kPictureWidth;
// The page area ends here and the button bar begins: Layout hangs each page's lower text above
// this line and the buttons below it.
constexpr int kPageBottom = wizard::kHeaderHeight + wizard::kPageHeight;
constexpr int kMargin = 6;
constexpr int kSpacing = 4;

// Text colours of the pages.
constexpr COLORREF kUpperTextColour = RGB(0x00, 0x80, 0x80); // teal
constexpr COLORREF kLowerTextColour = RGB(0x00, 0x00, 0x80); // navy
constexpr COLORREF kFailTextColour = RGB(0xFF, 0x00, 0x00);  // red
// Used both for the brush that fills the header bar and as the text background of its label, so
// the label shows no box of its own.
constexpr COLORREF kHeaderColour = RGB(0x80, 0x80, 0x80);    // grey
constexpr COLORREF kHeaderTextColour = RGB(0xFF, 0xFF, 0xFF);

// Selects the window class and the styles in CreateControls.
enum class TKind { Text, CheckBox, List, Progress, Button };

// One row of the table that CreateControls walks. The Id does more than name the child: PageOf
// derives the page from its range, and TextColour and Layout pick it out by value.
struct TControlEntry {
    int Id;
    TKind Kind;
    // Only the starting text. Refresh later replaces the header, the button captions, the update
    // status and the fail message with what the core's screen holds.
    const char* Text;
};

// In creation order, which is the tab order: the button bar first, then the pages.
const TControlEntry kControls[] = {
    {IDC_BITBTN_CANCEL, TKind::Button, wizard::kButtonCancel},
    {IDC_BITBTN_CLOSE, TKind::Button, wizard::kButtonClose},
    {IDC_BITBTN_NEXT, TKind::Button, wizard::kButtonStart},
    {IDC_BITBTN_RESTART, TKind::Button, wizard::kButtonReStart},
    {IDC_INTRODUCTION_TEXT, TKind::Text, wizard::kIntroductionText},
    {IDC_OPTION_SAME_FIRMWARE, TKind::CheckBox, wizard::kOptionUpdateSameFirmware},
    {IDC_OPTION_SAME_RESOURCE, TKind::CheckBox, wizard::kOptionUpdateSameResource},
    {IDC_OPTION_PUT_DATA_VERIFY, TKind::CheckBox, wizard::kOptionPutDataVerify},
    {IDC_INTRODUCTION_INFO, TKind::Text, wizard::kIntroductionInfo},
    {IDC_CONNECTION_TEXT, TKind::Text, wizard::kConnectionText},
    {IDC_CONNECTION_STEP1, TKind::Text, wizard::kConnectionStep1},
    {IDC_CONNECTION_STEP2, TKind::Text, wizard::kConnectionStep2},
    {IDC_CONNECTION_STEP3, TKind::Text, wizard::kConnectionStep3},
    {IDC_CONNECTION_INFO, TKind::Text, wizard::kFollowInstructionsInfo},
    {IDC_SELECTION_TEXT, TKind::Text, wizard::kSelectionText},
    {IDC_SELECTION_STEP, TKind::Text, wizard::kSelectionStep},
    {IDC_SELECTION_LIST, TKind::List, ""},
    {IDC_SELECTION_INFO, TKind::Text, wizard::kFollowInstructionsInfo},
    {IDC_UPDATE_TEXT, TKind::Text, wizard::kUpdateText},
    {IDC_PROGRESS_LABEL, TKind::Text, wizard::kProgressLabel},
    {IDC_PROGRESS_BAR, TKind::Progress, ""},
    {IDC_UPDATE_STATUS, TKind::Text, wizard::kUpdateInfoPlaceholder},
    {IDC_UPDATE_INFO, TKind::Text, wizard::kUpdateInfo},
    {IDC_SUCCESS_TEXT, TKind::Text, wizard::kSuccessText},
    {IDC_SUCCESS_INFO, TKind::Text, wizard::kSuccessInfo},
    {IDC_FAIL_TEXT, TKind::Text, wizard::kFailText},
    {IDC_FAIL_MESSAGE, TKind::Text, wizard::kFailPlaceholder},
    {IDC_FAIL_INFO, TKind::Text, wizard::kFailInfo},
    {IDC_HEADER, TKind::Text, wizard::kCaptionIntroduction},
};

// Colour by the role of the control, not by its page: teal for the heading texts, navy for the
// lower ones, red for the fail message. Steps, labels and check boxes fall to the default, black.
COLORREF TextColour(int id) {
    switch (id) {
    case IDC_INTRODUCTION_TEXT:
    case IDC_CONNECTION_TEXT:
    case IDC_SELECTION_TEXT:
    case IDC_UPDATE_TEXT:
    case IDC_SUCCESS_TEXT:
    case IDC_FAIL_TEXT:
        return kUpperTextColour;
    case IDC_INTRODUCTION_INFO:
    case IDC_CONNECTION_INFO:
    case IDC_SELECTION_INFO:
    case IDC_UPDATE_INFO:
    case IDC_SUCCESS_INFO:
    case IDC_FAIL_INFO:
        return kLowerTextColour;
    case IDC_FAIL_MESSAGE:
        return kFailTextColour;
    default:
        return RGB(0, 0, 0);
    }
}

// Joins the core's button values to the control ids. ButtonWindow builds on it, so glyphs,
// captions, focus and the Enter key all reach a button through this switch.
int ButtonId(TButton button) {
    switch (button) {
    case TButton::Cancel:
        return IDC_BITBTN_CANCEL;
    case TButton::ReStart:
        return IDC_BITBTN_RESTART;
    case TButton::Next:
        return IDC_BITBTN_NEXT;
    case TButton::Close:
        return IDC_BITBTN_CLOSE;
    }
    // Reached only by a value outside the enumeration.
    return 0;
}

// Reads a control's text at its full length. Both calls report 0 for an empty text or on failure,
// and the result is then an empty string.
std::wstring WindowText(HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    // One more than the length, because GetWindowTextW also writes a terminating zero: "Weiter"
    // needs 7 characters of room and reports 6, and the resize below cuts the string back to those
    // 6.
    std::wstring text(static_cast<size_t>(std::max(length, 0)) + 1, L'\0');
    const int got = ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return text;
}

// Setting a text repaints the control even when nothing changed. Refresh runs often, so comparing
// first keeps unchanged texts from flickering.
void SetText(HWND window, const std::wstring& text) {
    if (WindowText(window) != text)
        ::SetWindowTextW(window, text.c_str());
}

// Asks for the control's own style bit. IsWindowVisible would also ask the parent and answer no
// for every control while the main window is still hidden, as it is during the first Refresh in
// FormCreate.
bool HasVisibleStyle(HWND window) {
    return (::GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

} // namespace

// Turns pixels at 96 DPI into pixels at the window's DPI. MulDiv rounds to the nearest instead of
// cutting off: 6 pixels become 9 at 144 DPI, and 8 (from 7.5) at 120 DPI.
int TMainWindow::Scale(int pixels) const {
    return ::MulDiv(pixels, static_cast<int>(fDpi), 96);
}

// Null before the window exists, after it has gone, and for a control that could not be created.
HWND TMainWindow::Control(int id) const {
    return fWindow != nullptr ? ::GetDlgItem(fWindow, id) : nullptr;
}

HWND TMainWindow::ButtonWindow(TButton button) const {
    return Control(ButtonId(button));
}

// Relies on the numbering of the ids: each page's range starts at its _TEXT control and ends
// before the next page's. A new page control needs an id inside its page's range, otherwise
// Refresh never shows or hides it.
std::optional<TPage> TMainWindow::PageOf(int id) {
    if (id >= IDC_INTRODUCTION_TEXT && id < IDC_CONNECTION_TEXT)
        return TPage::Introduction;
    if (id >= IDC_CONNECTION_TEXT && id < IDC_SELECTION_TEXT)
        return TPage::Connection;
    if (id >= IDC_SELECTION_TEXT && id < IDC_UPDATE_TEXT)
        return TPage::Selection;
    if (id >= IDC_UPDATE_TEXT && id < IDC_SUCCESS_TEXT)
        return TPage::Update;
    if (id >= IDC_SUCCESS_TEXT && id < IDC_FAIL_TEXT)
        return TPage::Success;
    // The last page has no following page to bound it, so its range is set at 100 ids.
    if (id >= IDC_FAIL_TEXT && id < IDC_FAIL_TEXT + 100)
        return TPage::Fail;
    return std::nullopt;
}

// Makes both fonts for the current fDpi and overwrites the handles, so DestroyFonts has to run
// first when fonts exist already, as WM_DPICHANGED does.
void TMainWindow::CreateFonts() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    LOGFONTW message{};
    if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, fDpi)) {
        // These metrics were asked for at fDpi and are already in its pixels, so they must not go
        // through Scale again.
        message = metrics.lfMessageFont;
    } else {
        // A negative height means the height of the characters without the internal leading. 12
        // pixels at 96 DPI are 9 points (12 * 72 / 96).
        message.lfHeight = -Scale(12);
        message.lfWeight = FW_NORMAL;
        message.lfCharSet = DEFAULT_CHARSET;
        wcscpy_s(message.lfFaceName, L"Segoe UI");
    }
    fFont = ::CreateFontIndirectW(&message);
    // A copy of the message font, so the header keeps its face and character set and differs only
    // in size and weight.
    LOGFONTW header = message;
    header.lfHeight = -Scale(15);
    header.lfWeight = FW_BOLD;
    fHeaderFont = ::CreateFontIndirectW(&header);
    // The brush does not depend on the DPI. It is made once, survives DestroyFonts and is deleted
    // by the destructor.
    if (fHeaderBrush == nullptr)
        fHeaderBrush = ::CreateSolidBrush(kHeaderColour);
}

// The controls do not own the fonts they were given, so this class has to delete them.
void TMainWindow::DestroyFonts() {
    if (fFont != nullptr)
        ::DeleteObject(fFont);
    if (fHeaderFont != nullptr)
        ::DeleteObject(fHeaderFont);
    // Cleared so that a later call, such as the destructor's, does not delete the same handles
    // again.
    fFont = nullptr;
    fHeaderFont = nullptr;
}

// Fills the pictures, indexed by page. A picture that fails to load stays null, and Paint then
// leaves its place empty. Called once, from FormCreate, since handles already held would be
// overwritten.
void TMainWindow::LoadArtwork() {
    // LR_CREATEDIBSECTION keeps the pixels as they are in the resource, with their alpha channel,
    // instead of converting them to the screen's format.
    auto load = [this](int id) {
        return static_cast<HBITMAP>(
            ::LoadImageW(fInstance, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    };
    fPictures[static_cast<size_t>(TPage::Introduction)] = load(IDB_INTRODUCTION);
    fPictures[static_cast<size_t>(TPage::Connection)] = load(IDB_CONNECTION);
    // The same handle in two places: the destructor skips the Selection entry so that the bitmap
    // is deleted once.
    fPictures[static_cast<size_t>(TPage::Selection)] = fPictures[static_cast<size_t>(TPage::Connection)];
    fPictures[static_cast<size_t>(TPage::Update)] = load(IDB_UPDATE);
    fPictures[static_cast<size_t>(TPage::Success)] = load(IDB_SUCCESS);
    fPictures[static_cast<size_t>(TPage::Fail)] = load(IDB_FAIL);
    fHeaderPicture = load(IDB_HEADER);
}

namespace {

// A 32-bit bitmap (premultiplied alpha) in another size, pixel by nearest pixel; the alpha goes with
// the colours, which a stretching blit would drop. Null when it cannot be made.
HBITMAP Resized(HBITMAP source, int size) {
    DIBSECTION from{};
    // GetObjectW fills a whole DIBSECTION only for a bitmap whose pixels are in memory; any other
    // kind gives a smaller count and is turned away, as is any depth but 32 bits, which the copy
    // below relies on.
    if (::GetObjectW(source, sizeof(from), &from) != sizeof(from) || from.dsBm.bmBitsPixel != 32 ||
        from.dsBm.bmBits == nullptr || from.dsBm.bmWidth <= 0 || from.dsBm.bmHeight <= 0)
        return nullptr;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = size;
    // A positive height means the bottom row comes first in memory. Source and target both run
    // that way, so rows are copied without turning the picture over.
    info.bmiHeader.biHeight = size; // bottom-up, as the source
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // The caller owns the returned bitmap and has to delete it.
    const HBITMAP target = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (target == nullptr || bits == nullptr)
        return target;
    const auto* in = static_cast<const uint32_t*>(from.dsBm.bmBits);
    auto* out = static_cast<uint32_t*>(bits);
    const int width = from.dsBm.bmWidth;
    const int height = from.dsBm.bmHeight;
    // For each target pixel, the source pixel at the same proportion. From 16 to 24 pixels, target
    // column 5 takes source column 5 * 16 / 24 = 3, and the last one, 23, takes 15, so the index
    // stays inside the source. Rows of 32-bit pixels have no padding, which is why width alone is
    // the step.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            out[y * size + x] = in[(y * height / size) * width + x * width / size];
    return target;
}

} // namespace

void TMainWindow::SetGlyphs() {
    // The pictures at 16 pixels for 96 DPI, enlarged to the window's DPI: left of the text on
    // "Abbrechen" and "Schließen", right of it on the other two. The new lists are in place before the
    // old ones go.
    const int size = Scale(16);
    // In the order of TButton, because the index is cast to a button below. A change to one order
    // needs the same change to the other.
    const int ids[] = {IDB_CANCEL, IDB_RESTART, IDB_NEXT, IDB_CLOSE};
    for (size_t k = 0; k < wizard::kButtonCount; ++k) {
        // A list holding a single image serves all states of a button. No mask is needed, as the
        // 32-bit image brings its alpha.
        const HIMAGELIST list = ::ImageList_Create(size, size, ILC_COLOR32, 1, 0);
        if (HBITMAP glyph = static_cast<HBITMAP>(
                ::LoadImageW(fInstance, MAKEINTRESOURCEW(ids[k]), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION))) {
            // At 96 DPI the resource is used as it is. Null here can also mean that resizing
            // failed, and then the unscaled glyph is added.
            const HBITMAP sized = size == 16 ? nullptr : Resized(glyph, size);
            ::ImageList_Add(list, sized != nullptr ? sized : glyph, nullptr);
            // ImageList_Add copies the pixels, so neither bitmap is needed once it has returned.
            if (sized != nullptr)
                ::DeleteObject(sized);
            ::DeleteObject(glyph);
        }
        const auto button = static_cast<TButton>(k);
        BUTTON_IMAGELIST glyph{};
        glyph.himl = list;
        glyph.margin = {Scale(4), 0, Scale(4), 0};
        glyph.uAlign = (button == TButton::Cancel || button == TButton::Close) ? BUTTON_IMAGELIST_ALIGN_LEFT
                                                                               : BUTTON_IMAGELIST_ALIGN_RIGHT;
        ::SendMessageW(ButtonWindow(button), BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&glyph));
        // Only now does the button stop using the old list. On the first call, from
        // CreateControls, there is none; after a change of DPI there is one for each button.
        if (fGlyphs[k] != nullptr)
            ::ImageList_Destroy(fGlyphs[k]);
        fGlyphs[k] = list;
    }
}

// Creates the children from kControls, all but the header hidden and at a provisional size. Layout
// then places them and Refresh shows those of the current page. CreateFonts has to run before, as
// the fonts are handed out here.
void TMainWindow::CreateControls() {
    for (const TControlEntry& entry : kControls) {
        const wchar_t* windowClass = L"STATIC";
        DWORD style = WS_CHILD;
        switch (entry.Kind) {
        case TKind::Text:
            // SS_NOPREFIX shows an ampersand in a text as it is, while buttons and check boxes use
            // it to mark their access key. The header alone starts visible, because it belongs to
            // no page, and is centred vertically in its bar.
            style |= SS_LEFT | SS_NOPREFIX | (entry.Id == IDC_HEADER ? SS_CENTERIMAGE | WS_VISIBLE : 0);
            break;
        case TKind::CheckBox:
            windowClass = L"BUTTON";
            style |= BS_AUTOCHECKBOX | WS_TABSTOP;
            break;
        case TKind::List:
            windowClass = L"COMBOBOX";
            // A list to choose from without a field to type in. There is no sorting style, so an
            // entry's index stays its position in the core's items, which selection in both
            // directions depends on.
            style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
            break;
        case TKind::Progress:
            windowClass = PROGRESS_CLASSW;
            style |= PBS_SMOOTH;
            break;
        case TKind::Button:
            windowClass = L"BUTTON";
            style |= BS_PUSHBUTTON | WS_TABSTOP;
            break;
        }
        // For a child window the menu parameter carries the control id that GetDlgItem, WM_COMMAND
        // and PageOf work with.
        const HWND control =
            ::CreateWindowExW(0, windowClass, Wide(entry.Text).c_str(), style, 0, 0, 10, 10, fWindow,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(entry.Id)), fInstance, nullptr);
        // A control that fails is left out, and the others are still created.
        if (control == nullptr)
            continue;
        ::SendMessageW(control, WM_SETFONT,
                       reinterpret_cast<WPARAM>(entry.Id == IDC_HEADER ? fHeaderFont : fFont), FALSE);
        fControls.push_back(control);
    }
    ::SendMessageW(Control(IDC_PROGRESS_BAR), PBM_SETRANGE32, 0, 100);
    ::SendMessageW(Control(IDC_PROGRESS_BAR), PBM_SETPOS, 0, 0);
    // After the loop, because the glyphs are sent to the button windows.
    SetGlyphs();
}

// Places every control from constants, fDpi and the current fonts, without asking for the window's
// size. Run it again after each change of DPI, once the new fonts exist. Hidden pages are laid out
// too, so Refresh only has to show them.
void TMainWindow::Layout() {
    if (fWindow == nullptr)
        return;
    const HDC dc = ::GetDC(fWindow);
    // Measuring has to use the font the page controls draw with, or the line breaks found here
    // would differ from theirs.
    const HGDIOBJ previous = ::SelectObject(dc, fFont);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    // Height of a control's text when wrapped to the width. DT_CALCRECT draws nothing and moves
    // only the bottom of the box. It measures the text the control holds at this moment.
    auto measure = [&](int id, int width) {
        const std::wstring text = WindowText(Control(id));
        RECT box{0, 0, width, 0};
        ::DrawTextW(dc, text.c_str(), -1, &box, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
        return static_cast<int>(box.bottom);
    };
    auto place = [&](int id, int x, int y, int width, int height) {
        ::SetWindowPos(Control(id), nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    };

    const int clientWidth = Scale(kClientWidth);
    const int pageTop = Scale(kHeaderHeight);
    const int margin = Scale(kMargin);
    const int spacing = Scale(kSpacing);
    // The right column begins 8 pixels (at 96 DPI) after the picture and reaches to the right
    // margin.
    const int rightX = margin + Scale(kPictureWidth) + Scale(8);
    const int rightWidth = clientWidth - margin - rightX;
    const int wideWidth = clientWidth - 2 * margin;
    const int lowerBottom = Scale(kPageBottom) - Scale(5);
    const int lineHeight = static_cast<int>(metrics.tmHeight);
    // A check box row must hold whichever is taller, the text line or the check mark, with a
    // little air around it.
    const int checkHeight = std::max(lineHeight, ::GetSystemMetricsForDpi(SM_CYMENUCHECK, fDpi)) + Scale(4);

    // One page: texts and controls stacked right of the picture, the wide ones across the page below,
    // the lower text at the bottom.
    struct TRow {
        int Id;
        int Height; // 0: as its wrapped text needs
    };
    // y runs down the right column by each row's height plus the spacing. The lower text is
    // measured and set from the bottom up, and the wide control, if there is one (0 means none),
    // receives what remains between them.
    auto layoutPage = [&](std::initializer_list<TRow> right, int wide, int lower) {
        int y = pageTop + margin;
        for (const TRow& row : right) {
            const int height = row.Height > 0 ? row.Height : measure(row.Id, rightWidth);
            if (row.Id == IDC_PROGRESS_LABEL) {
                // "Fortschritt" and the bar beside it, as one row.
                RECT label{0, 0, 0, 0};
                const std::wstring text = WindowText(Control(IDC_PROGRESS_LABEL));
                ::DrawTextW(dc, text.c_str(), -1, &label, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
                // The bar starts 6 pixels after the label and takes the rest of the column. It is
                // 14 high in a row of 16, so at 96 DPI it sits (16 - 14) / 2 = 1 pixel below the
                // row's top.
                const int labelWidth = label.right + Scale(2);
                place(IDC_PROGRESS_LABEL, rightX, y, labelWidth, height);
                place(IDC_PROGRESS_BAR, rightX + labelWidth + Scale(6), y + (height - Scale(14)) / 2,
                      rightWidth - labelWidth - Scale(6), Scale(14));
            } else if (row.Id == IDC_SELECTION_LIST) {
                // A drop-down list's height includes its open list.
                place(row.Id, rightX, y, rightWidth, height + Scale(150));
            } else {
                place(row.Id, rightX, y, rightWidth, height);
            }
            // Moves on by the row's own height. The extra 150 of the drop-down list are not
            // counted, as its open list lies over whatever is below.
            y += height + spacing;
        }
        const int lowerHeight = measure(lower, wideWidth);
        const int lowerTop = lowerBottom - lowerHeight;
        place(lower, margin, lowerTop, wideWidth, lowerHeight);
        if (wide != 0) {
            // Below both the picture and the right column, whichever reaches further down.
            const int top = std::max(pageTop + margin + Scale(kPictureHeight) + spacing, y);
            // Takes the whole free height instead of a measured one, because Refresh changes these
            // texts later without a new layout. At least one line stays, even where the space
            // would come out smaller or negative.
            place(wide, margin, top, wideWidth, std::max(lowerTop - spacing - top, lineHeight));
        }
    };
    layoutPage({{IDC_INTRODUCTION_TEXT, 0},
                {IDC_OPTION_SAME_FIRMWARE, checkHeight},
                {IDC_OPTION_SAME_RESOURCE, checkHeight},
                {IDC_OPTION_PUT_DATA_VERIFY, checkHeight}},
               0, IDC_INTRODUCTION_INFO);
    layoutPage({{IDC_CONNECTION_TEXT, 0},
                {IDC_CONNECTION_STEP1, 0},
                {IDC_CONNECTION_STEP2, 0},
                {IDC_CONNECTION_STEP3, 0}},
               0, IDC_CONNECTION_INFO);
    layoutPage(
        {{IDC_SELECTION_TEXT, 0}, {IDC_SELECTION_STEP, 0}, {IDC_SELECTION_LIST, lineHeight + Scale(8)}}, 0,
        IDC_SELECTION_INFO);
    // The bar is not listed as a row: the branch for the label places both.
    layoutPage({{IDC_UPDATE_TEXT, 0}, {IDC_PROGRESS_LABEL, Scale(16)}}, IDC_UPDATE_STATUS, IDC_UPDATE_INFO);
    layoutPage({{IDC_SUCCESS_TEXT, 0}}, 0, IDC_SUCCESS_INFO);
    layoutPage({{IDC_FAIL_TEXT, 0}}, IDC_FAIL_MESSAGE, IDC_FAIL_INFO);

    // The header label left in the header bar (the picture at its right edge is painted).
    place(IDC_HEADER, Scale(6), 0, clientWidth - Scale(kHeaderHeight) - Scale(12), Scale(kHeaderHeight));

    // The button bar: left, middle, right ("Schließen" in the place of "Weiter").
    const int buttonWidth = Scale(kButtonWidth);
    const int buttonHeight = Scale(kButtonHeight);
    // Centres the buttons in the bar's height; the same distance serves as the margin at its left
    // and right ends.
    const int barMargin = (Scale(kButtonBarHeight) - buttonHeight) / 2;
    const int buttonTop = Scale(kPageBottom) + barMargin;
    place(IDC_BITBTN_CANCEL, barMargin, buttonTop, buttonWidth, buttonHeight);
    place(IDC_BITBTN_RESTART, (clientWidth - buttonWidth) / 2, buttonTop, buttonWidth, buttonHeight);
    place(IDC_BITBTN_NEXT, clientWidth - barMargin - buttonWidth, buttonTop, buttonWidth, buttonHeight);
    // Same place as "Weiter"; the core's screen decides through each button's Visible which of
    // them is seen.
    place(IDC_BITBTN_CLOSE, clientWidth - barMargin - buttonWidth, buttonTop, buttonWidth, buttonHeight);

    ::SelectObject(dc, previous);
    ::ReleaseDC(fWindow, dc);
}

// Paints only what is not a control: the header bar, its picture and the page's picture.
// WS_CLIPCHILDREN on the window keeps this from painting over the children.
void TMainWindow::Paint() {
    PAINTSTRUCT paint{};
    // BeginPaint also marks the area as painted. Without it the system would go on sending
    // WM_PAINT.
    const HDC dc = ::BeginPaint(fWindow, &paint);
    const int clientWidth = Scale(kClientWidth);
    const RECT header{0, 0, clientWidth, Scale(kHeaderHeight)};
    ::FillRect(dc, &header, fHeaderBrush);
    // Draws a whole bitmap into the given rectangle; its own size is read first, so pictures of
    // any resolution fit. A missing picture is passed over.
    auto draw = [&](HBITMAP picture, int x, int y, int width, int height) {
        if (picture == nullptr)
            return;
        BITMAP info{};
        ::GetObjectW(picture, sizeof(info), &info);
        const HDC source = ::CreateCompatibleDC(dc);
        // The earlier bitmap is put back before the memory DC is deleted, so the picture is free
        // to be selected again at the next paint.
        const HGDIOBJ previous = ::SelectObject(source, picture);
        // Per-pixel alpha (the bitmaps are premultiplied), stretched to the place. GDI32's own entry
        // point: msimg32.dll is no known DLL, and one beside the program would be loaded at start.
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        ::GdiAlphaBlend(dc, x, y, width, height, source, 0, 0, info.bmWidth, info.bmHeight, blend);
        ::SelectObject(source, previous);
        ::DeleteDC(source);
    };
    // A square as high as the header, at its right end. Layout ends the header label 6 pixels (at
    // 96 DPI) before it.
    draw(fHeaderPicture, clientWidth - Scale(kHeaderHeight), 0, Scale(kHeaderHeight), Scale(kHeaderHeight));
    // Empty until the first Refresh has set a page.
    if (fPageShown)
        draw(fPictures[static_cast<size_t>(*fPageShown)], Scale(kMargin),
             Scale(kHeaderHeight) + Scale(kMargin), Scale(kPictureWidth), Scale(kPictureHeight));
    ::EndPaint(fWindow, &paint);
}

// Called for a static text or button about to draw. The colours go into its DC and the returned
// brush fills its background. The caller keeps ownership: the header brush belongs to this class,
// the other to the system, so neither is deleted here.
LRESULT TMainWindow::ControlColour(HDC dc, HWND control) {
    const int id = ::GetDlgCtrlID(control);
    if (id == IDC_HEADER) {
        ::SetTextColor(dc, kHeaderTextColour);
        ::SetBkColor(dc, kHeaderColour);
        return reinterpret_cast<LRESULT>(fHeaderBrush);
    }
    ::SetTextColor(dc, TextColour(id));
    ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
}

// Brings the controls in line with the core's screen. Texts, states and positions are compared
// with the controls themselves, while page, list items and focus are compared with what was drawn
// last. Calling it again without a change therefore touches almost nothing.
void TMainWindow::Refresh(wizard::TRepaint repaint) {
    if (fWindow == nullptr || fControls.empty())
        return;
    const wizard::TWizardScreen& screen = fCore->Screen();
    // An empty fPageShown differs from every page, so the first call counts as a page change.
    const bool pageChanged = fPageShown != screen.Page;
    if (pageChanged)
        ::SendMessageW(fWindow, WM_SETREDRAW, FALSE, 0); // one switch without intermediate paints

    SetText(Control(IDC_HEADER), Wide(screen.Header()));
    for (const HWND control : fControls) {
        const int id = ::GetDlgCtrlID(control);
        const std::optional<TPage> page = PageOf(id);
        // The header and the buttons belong to no page and are handled separately.
        if (!page)
            continue;
        bool visible = *page == screen.Page;
        // These two also need the core's permission; being on the update page is not enough.
        if (id == IDC_PROGRESS_LABEL || id == IDC_PROGRESS_BAR)
            visible = visible && screen.ProgressShown;
        // SW_SHOWNA shows the control without activating it, so the focus stays where it is.
        if (HasVisibleStyle(control) != visible)
            ::ShowWindow(control, visible ? SW_SHOWNA : SW_HIDE);
    }
    for (size_t k = 0; k < wizard::kButtonCount; ++k) {
        const auto button = static_cast<TButton>(k);
        const wizard::TButtonState& state = screen.Button(button);
        const HWND window = ButtonWindow(button);
        if ((::IsWindowEnabled(window) != FALSE) != state.Enabled)
            ::EnableWindow(window, state.Enabled ? TRUE : FALSE);
        if (HasVisibleStyle(window) != state.Visible)
            ::ShowWindow(window, state.Visible ? SW_SHOWNA : SW_HIDE);
        SetText(window, Wide(state.Caption));
        // BS_PUSHBUTTON is 0 and BS_DEFPUSHBUTTON is 1, so this one bit tells the two apart. The
        // style is changed only when it differs, because the change redraws the button.
        const bool isDefault = (::GetWindowLongPtrW(window, GWL_STYLE) & BS_DEFPUSHBUTTON) != 0;
        if (isDefault != (screen.Default == button))
            ::SendMessageW(window, BM_SETSTYLE, screen.Default == button ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON,
                           TRUE);
    }
    // Set whichever page is shown, so the text is already there when its page appears.
    SetText(Control(IDC_FAIL_MESSAGE), DisplayText(screen.FailMessage));
    SetText(Control(IDC_UPDATE_STATUS), DisplayText(screen.UpdateInfo));
    const HWND bar = Control(IDC_PROGRESS_BAR);
    if (::SendMessageW(bar, PBM_GETPOS, 0, 0) != screen.ProgressPosition)
        ::SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(screen.ProgressPosition), 0);

    const std::pair<int, bool> options[] = {{IDC_OPTION_SAME_FIRMWARE, screen.Options.UpdateSameFirmware},
                                            {IDC_OPTION_SAME_RESOURCE, screen.Options.UpdateSameResource},
                                            {IDC_OPTION_PUT_DATA_VERIFY, screen.Options.PutDataVerify}};
    // BM_SETCHECK sends no click notification, so a change made here does not come back to the
    // core as the user's.
    for (const auto& [id, checked] : options) {
        const bool shown = ::SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
        if (shown != checked)
            ::SendMessageW(Control(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }

    const HWND list = Control(IDC_SELECTION_LIST);
    // A new version number means the items were replaced: the list is refilled as a whole, with
    // its drawing off until the selection is set too.
    if (fItemsVersionShown != screen.ItemsVersion) {
        ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        ::SendMessageW(list, CB_RESETCONTENT, 0, 0);
        for (const wizard::TSelectionItem& item : screen.Items) {
            const LRESULT index =
                ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item.Text).c_str()));
            // CB_ADDSTRING answers with a negative value when it fails, and then there is no entry
            // to attach the address to.
            if (index >= 0)
                ::SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(index), item.NetworkAddress);
        }
        ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(screen.Selected), 0);
        ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
        ::InvalidateRect(list, nullptr, TRUE);
        // With the same version only the selection can differ, and the branch below compares it.
        // No selection is -1 for the control, and setting -1 clears it.
        fItemsVersionShown = screen.ItemsVersion;
    } else if (::SendMessageW(list, CB_GETCURSEL, 0, 0) != screen.Selected) {
        ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(screen.Selected), 0);
    }

    if (pageChanged) {
        // Set before drawing is switched on again, as Paint takes the picture from fPageShown. The
        // redraw also erases the background, or the new picture would be blended over the old one.
        fPageShown = screen.Page;
        ShowSessionEndBlock();
        ::SendMessageW(fWindow, WM_SETREDRAW, TRUE, 0);
        ::RedrawWindow(fWindow, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
    }
    // A counter rather than a flag, so a second request for the same button is noticed. Between
    // requests the focus stays where the user moved it.
    if (fFocusRequestsShown != screen.FocusRequests) {
        const HWND focus = ButtonWindow(screen.Focus);
        if (HasVisibleStyle(focus) && ::IsWindowEnabled(focus))
            ::SetFocus(focus);
        // The request counts as handled even if the button was hidden or disabled; it is not made
        // up for later.
        fFocusRequestsShown = screen.FocusRequests;
    }
    // These two paint before returning, which matters when the thread will not reach its message
    // loop soon. Otherwise painting waits for the next WM_PAINT.
    if (repaint == wizard::TRepaint::Window)
        ::RedrawWindow(fWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    else if (repaint == wizard::TRepaint::ProgressBar)
        ::UpdateWindow(bar);
}

} // namespace tandrel::win32face
