#pragma once

// What the main window's tests and its collaborators' tests share: readable
// failures, the texts the program shows, a watch that answers message boxes and
// a home folder of the test's own.

#include "platform/PowerSchemeAnnouncements.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << texts.join(QStringLiteral(" | ")).toStdString();
}

namespace kestrune::test {

// Texts written out here rather than taken from the program, so that a changed text shows.
inline const QString kProgram = QStringLiteral("ORV Kestrune");
inline const QString kCorrupted = QStringLiteral("The setting file is corrupted. The new setting file will be made");
inline const QString kSchemeFailed = QStringLiteral("Failed to set the system to that power scheme");

struct SeenBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Answers every message box that opens while it lives, and remembers what each said.
class MessageBoxes {
public:
    MessageBoxes() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            seen.push_back({box->icon(), box->windowTitle(), box->text()});
            box->done(QMessageBox::Ok);
        });
        timer_.start();
    }
    std::vector<SeenBox> seen;

private:
    QTimer timer_;
};

// A platform's announcements of scheme changes, told from a thread of its own as the host's are.
class FakeAnnouncements final : public platform::PowerSchemeAnnouncements {
public:
    struct Watch final : Subscription {
        explicit Watch(FakeAnnouncements& owner) : owner_(owner) {}
        ~Watch() override { owner_.callback = nullptr; }
        FakeAnnouncements& owner_;
    };
    std::unique_ptr<Subscription> announceSchemeChanges(std::function<void()> changed) override {
        ++requests;
        callback = std::move(changed);
        return std::make_unique<Watch>(*this);
    }
    void announceFromAnotherThread() {
        std::thread([this] { callback(); }).join();
    }
    int requests = 0;
    std::function<void()> callback;
};

// HOME and XDG_CONFIG_HOME in a folder of the test's own, put back afterwards.
class PrivateHome : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        savedHome_ = qgetenv("HOME");
        savedConfig_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home_.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
    }
    void TearDown() override {
        qputenv("HOME", savedHome_);
        if (savedConfig_.isEmpty()) {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            qputenv("XDG_CONFIG_HOME", savedConfig_);
        }
    }

    QString homePath() const { return home_.path(); }
    QString configHome() const { return home_.path() + "/config"; }
    QString settingsFile() const { return home_.path() + "/.ORV Kestrune Settings/settings.cfg"; }
    QString entryFile() const { return configHome() + "/autostart/ORV_Display.desktop"; }

    void writeSettings(const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(home_.path() + "/.ORV Kestrune Settings"));
        QFile file(settingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QByteArray settingsBytes() const {
        QFile file(settingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }
    static QByteArray fileBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Empties the settings folder and the configuration folder, for the next row of a table.
    void clearHome() {
        QDir(QFileInfo(settingsFile()).path()).removeRecursively();
        QDir(configHome()).removeRecursively();
    }

    static inline const QString kExecutable = QStringLiteral("/opt/kestrune/bin/kestrune");

private:
    QTemporaryDir home_;
    QByteArray savedHome_;
    QByteArray savedConfig_;
};

} // namespace kestrune::test
