// Helpers of the wizard window tests: a QApplication on the offscreen platform for the whole test
// program, a temporary settings store, and a window on a virtual bus directory of the test's own.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Main.h"

namespace tandrel::app::testing {

// One QApplication for the test program (offscreen, so no display is needed), and a settings path
// of its own so that no test touches the user's real placement values.
class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    static QString SettingsDirectory();
};

// Points the per-user INI store to a fresh directory for one test.
class TTemporarySettings {
public:
    TTemporarySettings();
    ~TTemporarySettings();
    QString Directory() const { return fDirectory.path(); }
    // The store as the window sees it.
    std::unique_ptr<QSettings> Open() const;
    // The placement subkey's values as stored text; empty string when missing.
    QString Value(const QString& name) const;
    bool Contains(const QString& name) const;
    void Set(const QString& name, const QString& value) const;

private:
    QTemporaryDir fDirectory;
};

// Records the texts of the message boxes the window would have shown (no modal loop in tests).
struct TMessageBoxRecorder {
    std::vector<QString> Texts;
    TMainForm::TMessageBoxFunction Function() {
        return [this](QWidget*, const QString& text) { Texts.push_back(text); };
    }
};

// Records pauses without sleeping (the search's 100 ms and the procedure's pauses). Thread-safe: the
// procedure pauses on the worker thread.
class TPauseRecorder {
public:
    update::TSleepFunction Function() {
        return [this](uint32_t ms) {
            std::lock_guard lock(fLock);
            fPauses.push_back(ms);
        };
    }
    std::vector<uint32_t> Pauses() const {
        std::lock_guard lock(fLock);
        return fPauses;
    }

private:
    mutable std::mutex fLock;
    std::vector<uint32_t> fPauses;
};

// Transport options for a window that sees only the virtual bus in busDirectory.
usb::TUsbOptions BusOptions(const std::string& busDirectory);

// A window on an empty bus of its own, with recorders in place of the message box and the pauses.
struct TWindowUnderTest {
    explicit TWindowUnderTest(const std::string& busDirectory);
    // The same on any platform layers (e.g. hidraw only).
    explicit TWindowUnderTest(const usb::TUsbOptions& options);
    ~TWindowUnderTest();

    template <typename T>
    T* Find(const char* name) const {
        T* child = Form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QPushButton* Button(const char* name) const { return Find<QPushButton>(name); }
    QWidget* Page(const char* name) const { return Find<QWidget>(name); }
    QString Header() const { return Find<QLabel>("LabelPageControl")->text(); }
    QString ActivePageName() const { return Form->ActivePage()->objectName(); }
    // Clicks a button with the mouse, as a user does.
    void Click(const char* name) const;

    TMessageBoxRecorder MessageBoxes;
    TPauseRecorder Pauses;
    std::unique_ptr<TMainForm> Form;
};

// The state of the four buttons as one line: visible ones by name with "(disabled)" where greyed,
// the default marked with "*" and the focused one with "^".
std::string ButtonState(const TWindowUnderTest& window);

// Texts of every visible label, check box and button of a page that do not fit their widget.
std::vector<std::string> ClippedTexts(QWidget* page);

} // namespace tandrel::app::testing
