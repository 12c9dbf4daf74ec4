// The wizard core without a window and without a station: page flow, buttons, keys, closing, the
// presentations of the worker, the selection list and the placement values.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "WizardCoreSupport.h"
#include "usb/VirtualHidBus.h"
#include "wizard/Placement.h"
#include "wizard/WizardTexts.h"

namespace tandrel::wizard::testing {
namespace {

// A core on an empty private bus of its own (no station), with pauses that only count.
class WizardCore : public ::testing::Test {
protected:
    // UseHidraw is off and the bus directory is private, so a search cannot find a real station
    // plugged into the test machine. The face learns of the core right after its construction,
    // before a test can press a button that leads back to the face.
    WizardCore() {
        usb::TUsbOptions options;
        options.UseHidraw = false;
        options.VirtualBusDirectory = fBus;
        fCore = std::make_unique<TWizard>(fFace, options);
        fFace.Core = fCore.get();
        fCore->SetSleepFunction([this](uint32_t) { ++fPauses; });
    }
    // The order matters: a worker's end calls WorkerEnded on the core, so the core must outlive
    // the worker, and the bus directory goes last because the core was set up on it. The face's
    // own destructor then finds no worker and does not touch its Core pointer, which is stale by
    // then.
    ~WizardCore() override {
        fFace.WaitForWorker();
        fCore.reset();
        usb::vhid::RemovePrivateBus(fBus);
    }
    const TWizardScreen& S() const { return fCore->Screen(); }
    std::string Buttons() const { return ButtonLine(S()); }

    // Members are built in this order: the bus and the face must exist before the constructor body
    // hands them to the core.
    std::string fBus = usb::vhid::CreatePrivateBus();
    TRecordingFace fFace;
    std::unique_ptr<TWizard> fCore;
    int fPauses = 0;
};

TEST(WizardTexts, CaptionDigitsAndItems) {
    std::string digits;
    for (int n = 0; n < 16; ++n)
        digits += HexDigit(static_cast<uint8_t>(n));
    EXPECT_EQ(digits, "0123456789ABCDEF");
    EXPECT_EQ(HexDigit(0x1A), 'A'); // only the low four bits count
    EXPECT_EQ(WindowCaption(), "Tandrel Aktualisierungsprogramm V1.05");
    EXPECT_EQ(SelectionItemText(10), "Addresse 10");
    EXPECT_EQ(SelectionItemText(65535), "Addresse 65535");
    const std::pair<TPage, const char*> captions[] = {
        {TPage::Introduction, "Einleitung"}, {TPage::Connection, "Verbinden"}, {TPage::Selection, "Auswahl"},
        {TPage::Update, "Aktualisierung"},   {TPage::Success, "Erfolgreich"},  {TPage::Fail, "Fehler"}};
    // PageCaption gives a C string, so EXPECT_STREQ is needed to compare the characters and not
    // the pointers.
    for (const auto& [page, caption] : captions)
        EXPECT_STREQ(PageCaption(page), caption);
}

TEST_F(WizardCore, StartsOnTheIntroduction) {
    EXPECT_EQ(S().Page, TPage::Introduction);
    EXPECT_STREQ(S().Header(), "Einleitung");
    EXPECT_EQ(Buttons(), "BitBtnCancel BitBtnNext*^");
    // The core keeps the captions with their "&", the usual mark for the access key. Hidden
    // buttons have their captions too: ReStart and Close are checked here although the button line
    // shows only Cancel and Next. Next reads "&Starten" on this page only; the connection page
    // changes it to "Wei&ter".
    EXPECT_EQ(S().Button(TButton::Next).Caption, "&Starten");
    EXPECT_EQ(S().Button(TButton::Cancel).Caption, "Abbrechen");
    EXPECT_EQ(S().Button(TButton::ReStart).Caption, "Erneu&t starten");
    EXPECT_EQ(S().Button(TButton::Close).Caption, "&Schließen");
    // Both texts are placeholders until a failure or a status replaces them, so a test can tell
    // from them that nothing was shown yet.
    EXPECT_EQ(S().FailMessage, "LabelFail");
    EXPECT_EQ(S().UpdateInfo, "LabelUpdateInfo");
    EXPECT_FALSE(S().ProgressShown);
    EXPECT_TRUE(S().Items.empty());
    EXPECT_EQ(S().Selected, -1);
    const update::TUpdateOptions options = fCore->Options();
    EXPECT_FALSE(options.UpdateSameFirmware || options.UpdateSameResource || options.PutDataVerify);
}

TEST_F(WizardCore, PageFlowWithoutAStation) {
    // Set before the first page change, so that the check after the failed search and the restart
    // covers the whole way.
    fCore->SetOption(TOption::UpdateSameResource, true);
    fCore->Press(TButton::Next);
    EXPECT_EQ(S().Page, TPage::Connection);
    EXPECT_STREQ(S().Header(), "Verbinden");
    EXPECT_EQ(S().Button(TButton::Next).Caption, "Wei&ter");
    EXPECT_EQ(Buttons(), "BitBtnCancel BitBtnNext*^");

    // "Weiter" searches: nothing on the bus.
    fCore->Press(TButton::Next);
    EXPECT_EQ(S().Page, TPage::Fail);
    EXPECT_STREQ(S().Header(), "Fehler");
    EXPECT_EQ(S().FailMessage, "Es wurde keine Vostrum gefunden");
    EXPECT_EQ(fCore->Device(), nullptr);
    EXPECT_EQ(Buttons(), "BitBtnCancel BitBtnReStart*^");
    EXPECT_EQ(fPauses, 0); // no interface, no pause

    fCore->Press(TButton::ReStart);
    EXPECT_EQ(S().Page, TPage::Connection);
    EXPECT_EQ(S().Button(TButton::Next).Caption, "Wei&ter");
    EXPECT_EQ(Buttons(), "BitBtnCancel BitBtnNext*^");
    // The options kept their state all the way.
    EXPECT_TRUE(fCore->Options().UpdateSameResource);
    EXPECT_FALSE(fCore->Options().UpdateSameFirmware);

    // A button that is not shown does nothing.
    fCore->Press(TButton::Close);
    fCore->Press(TButton::ReStart);
    EXPECT_EQ(S().Page, TPage::Connection);
    EXPECT_EQ(fFace.CloseRequests, 0);
    // "Abbrechen" closes, and closing is allowed here.
    fCore->Press(TButton::Cancel);
    // The face counts the request first and then asks QueryClose, so one press gives one request
    // and, as closing is allowed on this page, a closed window without a message.
    EXPECT_EQ(fFace.CloseRequests, 1);
    EXPECT_TRUE(fFace.WindowClosed);
    EXPECT_TRUE(fFace.Messages.empty());
}

TEST_F(WizardCore, TheUpdatePageRefusesToCloseAndItsButtonsDoNothing) {
    fCore->ShowUpdatePage();
    EXPECT_STREQ(S().Header(), "Aktualisierung");
    // Next stays the default button although it is greyed, hence the "*"; the "^" is missing
    // because ButtonLine leaves it out for a disabled button.
    EXPECT_EQ(Buttons(), "BitBtnCancel(disabled) BitBtnNext(disabled)*");
    fCore->Press(TButton::Cancel);
    fCore->Press(TButton::Next);
    // The greyed Cancel does not even ask the face to close, so the refusal below comes from
    // QueryClose called directly, as a face does it when the window is closed by other means.
    EXPECT_EQ(fFace.CloseRequests, 0);
    EXPECT_EQ(S().Page, TPage::Update);
    EXPECT_FALSE(fCore->EnterButton(std::nullopt));
    EXPECT_FALSE(fCore->EscapeButton());
    EXPECT_FALSE(fCore->QueryClose());
    // One message after three refusals: only QueryClose explains itself, while Enter and Escape
    // are refused silently. ASSERT stops the test here if the list is empty, before its first
    // element is read.
    ASSERT_EQ(fFace.Messages.size(), 1u);
    EXPECT_EQ(fFace.Messages[0],
              "Im Moment läuft die Aktualisierung!\rDas Abbrechen ist daher derzeit nicht möglich!");
    // Every other page lets the window close.
    for (const TPage page :
         {TPage::Introduction, TPage::Connection, TPage::Selection, TPage::Success, TPage::Fail}) {
        fCore->ShowPage(page);
        EXPECT_TRUE(fCore->QueryClose()) << PageCaption(page);
    }
    // Still the one message from the update page: the five allowed closings added none.
    EXPECT_EQ(fFace.Messages.size(), 1u);
}

TEST_F(WizardCore, EnterAndEscapeFollowThePresentation) {
    struct {
        const char* Case;
        // Brings the core to the presentation under test. It does nothing for the introduction, so
        // those two cases have to come first: ReStart leads to the connection page and nothing
        // here leads back to the introduction.
        std::function<void(TWizard&)> Into;
        // The button the face reports as focused. Without one, Enter falls to the default button,
        // as Next in the first case; with Cancel focused, Enter presses Cancel instead.
        std::optional<TButton> Focused;
        std::optional<TButton> Enter;
        std::optional<TButton> Escape;
    } const cases[] = {
        {"introduction", [](TWizard&) {}, std::nullopt, TButton::Next, TButton::Cancel},
        {"introduction, Abbrechen focused", [](TWizard&) {}, TButton::Cancel, TButton::Cancel,
         TButton::Cancel},
        {"success", [](TWizard& w) { w.ShowSuccessPage(); }, std::nullopt, TButton::Close, TButton::Close},
        {"failure", [](TWizard& w) { w.ShowFailure("x"); }, std::nullopt, TButton::ReStart, TButton::Cancel},
        // The focus on a hidden button (the face still names it) presses nothing.
        {"failure, hidden Weiter focused", [](TWizard& w) { w.ShowFailure("x"); }, TButton::Next,
         std::nullopt, TButton::Cancel},
        {"update", [](TWizard& w) { w.ShowUpdatePage(); }, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        fCore->Press(TButton::ReStart); // back to a known state where that is possible
        c.Into(*fCore);
        EXPECT_EQ(fCore->EnterButton(c.Focused), c.Enter) << c.Case;
        EXPECT_EQ(fCore->EscapeButton(), c.Escape) << c.Case;
    }
}

TEST_F(WizardCore, PresentationsOfTheWorker) {
    fCore->ShowUpdatePage();
    // Drops what ShowUpdatePage itself asked for, so that the exact comparison below sees one
    // entry for each of the five calls that follow, in their order: status, bar shown, position
    // 37, repaint only, bar hidden.
    fFace.Refreshes.clear();
    fCore->ShowStatus("Zeile 1\rZeile 2");
    EXPECT_EQ(S().UpdateInfo, "Zeile 1\rZeile 2");
    fCore->ShowProgressBar();
    EXPECT_TRUE(S().ProgressShown);
    EXPECT_EQ(S().ProgressPosition, 0);
    fCore->UpdateProgressBar(37);
    EXPECT_EQ(S().ProgressPosition, 37);
    fCore->UpdateProgressBar(std::nullopt); // only a repaint
    EXPECT_EQ(S().ProgressPosition, 37);
    fCore->HideProgressBar();
    EXPECT_FALSE(S().ProgressShown);
    // The status and the bar are painted at once, the rest when the face gets to it.
    EXPECT_EQ(fFace.Refreshes, (std::vector<TRepaint>{TRepaint::Window, TRepaint::None, TRepaint::ProgressBar,
                                                      TRepaint::ProgressBar, TRepaint::None}));

    fCore->ShowSuccessPage();
    EXPECT_STREQ(S().Header(), "Erfolgreich");
    EXPECT_EQ(Buttons(), "BitBtnReStart BitBtnClose*^");
    EXPECT_TRUE(S().Button(TButton::Cancel).Enabled); // re-enabled while hidden
    EXPECT_TRUE(S().Button(TButton::Next).Enabled);
    EXPECT_EQ(fFace.Refreshes.back(), TRepaint::Window);

    fCore->ShowFailurePage("Fehler beim Resetten der Tandrel!\rBitte");
    EXPECT_EQ(S().FailMessage, "Fehler beim Resetten der Tandrel!\rBitte");
    fCore->ShowFailurePage(""); // the same presentation, the message stays
    EXPECT_EQ(S().FailMessage, "Fehler beim Resetten der Tandrel!\rBitte");
    EXPECT_EQ(Buttons(), "BitBtnCancel BitBtnReStart*^");

    // A worker that ended while the update page still shows leaves it for the failure page; after a
    // final page its end changes nothing.
    fCore->WorkerEnded();
    EXPECT_EQ(S().FailMessage, "Fehler beim Resetten der Tandrel!\rBitte");
    // Back to the update page, so that the next WorkerEnded meets a run that has shown no final
    // page; it then supplies the general failure text itself.
    fCore->ShowUpdatePage();
    fCore->WorkerEnded();
    EXPECT_EQ(S().Page, TPage::Fail);
    EXPECT_EQ(S().FailMessage, "Interner Fehler (Unerwarteter Fehler während der Aktualisierung)");
}

TEST_F(WizardCore, ARunWithoutAStationEndsOnTheFailurePage) {
    fCore->ShowUpdatePage();
    fFace.StartWorker(fCore->NewUpdateRun(nullptr, 10));
    // The limit only keeps a stuck worker from blocking the tests: the call returns as soon as the
    // worker has ended and the core was told. ASSERT, because the screen may still change while
    // the worker runs.
    ASSERT_TRUE(fFace.ServeUntilWorkerEnded(std::chrono::seconds(30)));
    EXPECT_EQ(S().Page, TPage::Fail);
    EXPECT_EQ(S().FailMessage, "Interner Fehler (Unerwarteter Fehler während der Aktualisierung)");
    EXPECT_EQ(Buttons(), "BitBtnCancel BitBtnReStart*^");
}

TEST_F(WizardCore, TheSelectionListIsInTextOrder) {
    // Given out of order on purpose. Compared as text, "Addresse 10" is a prefix of "Addresse 100"
    // and so comes before it, and both come before "Addresse 9" because '1' is less than '9'.
    fCore->FillSelection({9, 10, 1, 100});
    std::vector<std::string> texts;
    for (const TSelectionItem& item : S().Items)
        texts.push_back(item.Text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Addresse 1", "Addresse 10", "Addresse 100", "Addresse 9"}));
    EXPECT_EQ(S().Selected, 0);
    // The address moves with its text: 9 was filled in first but now stands at index 3. An index
    // from the list therefore must not be used on the addresses as they were passed in.
    EXPECT_EQ(S().Items[3].NetworkAddress, 9);
    // Remembered to show what counts as a new list: selecting leaves the version alone, while a
    // refill raises it, even a refill with nothing.
    const uint32_t version = S().ItemsVersion;
    fCore->Select(3);
    EXPECT_EQ(S().Selected, 3);
    fCore->Select(4); // out of range: ignored
    fCore->Select(-1);
    EXPECT_EQ(S().Selected, 3);
    EXPECT_EQ(S().ItemsVersion, version);
    // "Weiter" without a station object starts nothing.
    fCore->ShowPage(TPage::Selection);
    fCore->Press(TButton::Next);
    EXPECT_EQ(S().Page, TPage::Selection);
    EXPECT_EQ(fFace.WorkersStarted(), 0);
    // A refill replaces the list and selects its first item again.
    fCore->FillSelection({});
    EXPECT_TRUE(S().Items.empty());
    // An empty list has no first item to select, so the index is -1 as at the start.
    EXPECT_EQ(S().Selected, -1);
    EXPECT_GT(S().ItemsVersion, version);
}

// ---- Placement ---------------------------------------------------------------------------------

class TMapStore final : public IPlacementStore {
public:
    std::map<std::string, std::string> Values;
    std::optional<std::string> Read(const std::string& name) override {
        const auto found = Values.find(name);
        // A missing name gives nullopt, which differs from a value that is stored but empty.
        if (found == Values.end())
            return std::nullopt;
        return found->second;
    }
    void Write(const std::string& name, const std::string& value) override { Values[name] = value; }
};

TEST(WizardPlacement, Decimals) {
    // Blanks around the number and one sign directly before the digits are accepted; the rest of
    // the text must be digits. A value beyond int gives nullopt and is not clamped. The smallest
    // int is written as a subtraction because 2147483648 alone does not fit an int.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"0", 0},
        {"42", 42},
        {"-20", -20},
        {" 7 ", 7},
        {"+5", 5},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1x", std::nullopt},
        {"+-5", std::nullopt},
        {"- 5", std::nullopt},
        {"99999999999", std::nullopt},
        {"0x10", std::nullopt},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ParseDecimal(text), expected) << '"' << text << '"';
}

TEST(WizardPlacement, RestoredPlaces) {
    // A 1920 x 1080 screen, a window of 398 x 297 outside.
    struct {
        const char* Case;
        // Each coordinate is settled on its own: a stored one is taken, a missing or unreadable
        // one is centred. With nothing stored, Left is (1920 - 398) / 2 = 761 and Top is (1080 -
        // 297) / 2 = 391.5, cut to 391. A stored Width of 600 replaces 398 and gives 660.
        std::map<std::string, std::string> Stored;
        // For a width of 1923 the half of -3 becomes -1, for a height of 1085 the half of -5
        // becomes -2. With the smallest int as width the difference is 2147485568, too large for
        // an int before it is halved to 1073742784.
        TPlace Expected;
    } const cases[] = {
        {"nothing stored: centred", {}, {761, 391}},
        {"stored place", {{"Left", "31"}, {"Top", "47"}}, {31, 47}},
        {"unreadable Left", {{"Left", "abc"}, {"Top", "37"}}, {761, 37}},
        {"unreadable Top", {{"Left", "12"}, {"Top", "1x"}}, {12, 391}},
        {"stored Width without Left", {{"Width", "600"}, {"Top", "5"}}, {660, 5}},
        {"stored Height without Top", {{"Height", "400"}, {"Left", "9"}}, {9, 340}},
        {"Maximized has no effect", {{"Left", "3"}, {"Top", "4"}, {"Maximized", "1"}}, {3, 4}},
        {"negative places", {{"Left", "-20"}, {"Top", "-7"}}, {-20, -7}},
        // Halves round toward zero, also below zero.
        {"stored size wider than the screen", {{"Width", "1923"}, {"Height", "1085"}}, {-1, -2}},
        {"extreme stored size", {{"Width", "-2147483648"}}, {1073742784, 391}},
    };
    for (const auto& c : cases) {
        TMapStore store;
        store.Values = c.Stored;
        EXPECT_EQ(RestorePlace(store, 1920, 1080, 398, 297), c.Expected) << c.Case;
        // Restoring writes nothing.
        EXPECT_EQ(store.Values, c.Stored) << c.Case;
    }
}

TEST(WizardPlacement, ClosingWritesUsageAndPlace) {
    TMapStore store;
    SavePlace(store, {31, 47}, false, false);
    EXPECT_EQ(store.Values, (std::map<std::string, std::string>{
                                {"Usage", "1"}, {"Left", "31"}, {"Top", "47"}, {"Maximized", "0"}}));
    // Saving again on the same store counts the usage up from the stored value and overwrites the
    // place.
    SavePlace(store, {5, 6}, false, false);
    EXPECT_EQ(store.Values["Usage"], "2");
    EXPECT_EQ(store.Values["Left"], "5");
    // Minimised or maximised: the place stays as it was.
    SavePlace(store, {100, 100}, false, true);
    SavePlace(store, {100, 100}, true, false);
    EXPECT_EQ(store.Values["Left"], "5");
    EXPECT_EQ(store.Values["Maximized"], "1");
    // Both calls with the place 100, 100 were still counted, 2 + 1 + 1, although neither changed
    // Left.
    EXPECT_EQ(store.Values["Usage"], "4");
    // An unreadable count starts again; the largest count wraps.
    store.Values["Usage"] = "viele";
    SavePlace(store, {0, 0}, false, false);
    EXPECT_EQ(store.Values["Usage"], "1");
    store.Values["Usage"] = "2147483647";
    SavePlace(store, {0, 0}, false, false);
    // 2147483647 + 1 is beyond int and comes out as the smallest int, still a text that
    // ParseDecimal can read.
    EXPECT_EQ(store.Values["Usage"], "-2147483648");
    // Counts cannot be negative, so a sum of zero shows that neither name was written.
    // RestorePlace reads both, so writing them would change where a window without a stored place
    // is centred.
    EXPECT_EQ(store.Values.count("Width") + store.Values.count("Height"), 0u);
}

} // namespace
} // namespace tandrel::wizard::testing
