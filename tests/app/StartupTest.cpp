#include "app/DataPaths.h"
#include "app/Startup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <optional>

using namespace kestrune;

namespace {

// Written out here rather than taken from the program, so that a changed text shows.
const QString kTitle = QStringLiteral("ORV Kestrune");
const QString kText = QStringLiteral("Your system does not have a processor that is supported by this application. \n"
                                     " ORV Kestrune can not display information for this processor and will exit.");

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    qsizetype buttonCount = 0;
};

// Shows the unsupported-processor box, and while it waits for the user reads it
// and presses its button. Gives up on the box after a bounded time.
std::optional<SeenBox> showAndReadUnsupportedProcessorBox() {
    std::optional<SeenBox> seen;
    int ticks = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (++ticks > 250) {
            poll.stop();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        poll.stop();
        seen = SeenBox{box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                       static_cast<qsizetype>(box->buttons().size())};
        if (QAbstractButton* button = box->button(QMessageBox::Ok))
            button->click();
        else
            box->reject();
    });
    poll.start();
    showUnsupportedProcessorMessage();
    return seen;
}

// Changes the working directory for one test and back.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const QString& path) : previous_(QDir::currentPath()) { QDir::setCurrent(path); }
    ~WorkingDirectory() { QDir::setCurrent(previous_); }

private:
    QString previous_;
};

// Removes a file this test placed outside its own temporary folders.
class PlacedFile {
public:
    PlacedFile(const QString& from, const QString& to) : path_(to) { ok_ = QFile::copy(from, to); }
    ~PlacedFile() {
        if (ok_) QFile::remove(path_);
    }
    bool ok() const { return ok_; }

private:
    QString path_;
    bool ok_ = false;
};


// Loads the translation as the program does, shows the box with it installed and
// says in `loaded` whether one was found.
std::optional<SeenBox> boxUnderTranslation(bool& loaded) {
    QTranslator translator;
    loaded = loadTranslation(translator);
    QCoreApplication::installTranslator(&translator);
    const auto box = showAndReadUnsupportedProcessorBox();
    QCoreApplication::removeTranslator(&translator);
    return box;
}

} // namespace

TEST(UnsupportedProcessorBox, IsACriticalBoxWithExactlyTheTitleTextAndOneOkButton) {
    const auto box = showAndReadUnsupportedProcessorBox();
    ASSERT_TRUE(box.has_value()) << "no modal message box appeared";
    EXPECT_EQ(box->title, kTitle);
    EXPECT_EQ(box->text, kText);
    EXPECT_EQ(box->icon, QMessageBox::Critical);
    EXPECT_EQ(box->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box->buttonCount, 1);
}

TEST(UnsupportedProcessorBox, TranslationIsTakenFromTheWorkingDirectoryOrTheInstalledFolderNotFromBesideTheProgram) {
    const QString qmName = translationBaseName() + QStringLiteral(".qm");
    ASSERT_TRUE(qmName.startsWith(QStringLiteral("kestrune_")));
    QTemporaryDir workingDir;
    ASSERT_TRUE(workingDir.isValid());

    {
        // Only beside the executable: not used.
        PlacedFile besideProgram(QStringLiteral(KESTRUNE_TEST_QM), QCoreApplication::applicationDirPath() + '/' + qmName);
        if (!besideProgram.ok()) GTEST_SKIP() << "cannot write beside " << qPrintable(QCoreApplication::applicationFilePath());
        WorkingDirectory cwd(workingDir.path());
        bool loaded = false;
        const auto box = boxUnderTranslation(loaded);
        EXPECT_FALSE(loaded);
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(box->title, kTitle);
        EXPECT_EQ(box->text, kText);
    }
    {
        // In the working directory: used.
        ASSERT_TRUE(QFile::copy(QStringLiteral(KESTRUNE_TEST_QM), workingDir.filePath(qmName)));
        WorkingDirectory cwd(workingDir.path());
        bool loaded = false;
        const auto box = boxUnderTranslation(loaded);
        EXPECT_TRUE(loaded);
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(box->title, QStringLiteral("ORV Kestrune (Testsprache)"));
        EXPECT_EQ(box->text, QStringLiteral("Testsprache: dieser Prozessor wird nicht unterstützt."));
    }
    {
        // In the installed data folder's translations/, relative to the program (the
        // build tree mirrors it): used when the working directory has none.
        const QString folder = translationFolders(QCoreApplication::applicationDirPath()).constLast();
        ASSERT_TRUE(folder.endsWith(QStringLiteral("share/kestrune/translations"))) << qPrintable(folder);
        if (!QDir().mkpath(folder)) GTEST_SKIP() << "cannot make " << qPrintable(folder);
        PlacedFile installed(QStringLiteral(KESTRUNE_TEST_QM), folder + '/' + qmName);
        ASSERT_TRUE(installed.ok());
        QTemporaryDir emptyDir;
        WorkingDirectory cwd(emptyDir.path());
        bool loaded = false;
        const auto box = boxUnderTranslation(loaded);
        EXPECT_TRUE(loaded);
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(box->title, QStringLiteral("ORV Kestrune (Testsprache)"));
    }
}
