#include "app/Startup.h"
#include "app/TranslationFileCheck.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;

namespace {

QByteArray testTranslation() {
    QFile file(QStringLiteral(KESTRUNE_TEST_QM));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

std::string check(const QByteArray& bytes) {
    return checkTranslationFile(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

void put32(QByteArray& bytes, qsizetype at, quint32 value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char(value >> (24 - 8 * i));
}

// Offset of the first block with `tag` (its tag byte), or -1.
qsizetype findBlock(const QByteArray& bytes, quint8 tag) {
    qsizetype at = 16;
    while (at + 5 <= bytes.size()) {
        const quint32 length = quint32(quint8(bytes[at + 1])) << 24 | quint32(quint8(bytes[at + 2])) << 16 |
                               quint32(quint8(bytes[at + 3])) << 8 | quint32(quint8(bytes[at + 4]));
        if (quint8(bytes[at]) == tag) return at;
        at += 5 + length;
    }
    return -1;
}

// Looks up every text the program translates, as the toolkit would while it runs.
void lookUpEverything(const QByteArray& bytes) {
    QTranslator translator;
    if (!translator.load(reinterpret_cast<const uchar*>(bytes.constData()), int(bytes.size()))) return;
    for (const char* context : {"main", "UI_Main", "Images", "AppEngine"}) {
        for (const char* text : {"ORV Kestrune", "&Quit", "Node ", "x"}) {
            (void)translator.translate(context, text);
            (void)translator.translate(context, text, nullptr, 2);
        }
    }
}

// Changes the working directory for one test and back.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const QString& path) : previous_(QDir::currentPath()) { QDir::setCurrent(path); }
    ~WorkingDirectory() { QDir::setCurrent(previous_); }

private:
    QString previous_;
};

} // namespace

TEST(TranslationFileCheck, AcceptsTheFileTheBuildMakes) {
    const QByteArray good = testTranslation();
    ASSERT_FALSE(good.isEmpty());
    EXPECT_EQ(check(good), "");
}

TEST(TranslationFileCheck, RefusesEachKindOfDamage) {
    const QByteArray good = testTranslation();
    ASSERT_FALSE(good.isEmpty());
    const qsizetype messages = findBlock(good, 0x69);
    const qsizetype hashes = findBlock(good, 0x42);
    ASSERT_GE(messages, 0);
    ASSERT_GE(hashes, 0);

    struct Case {
        const char* label;
        std::function<void(QByteArray&)> damage;
    };
    const std::vector<Case> cases = {
        {"not a translation", [](QByteArray& b) { b[0] = 'X'; }},
        {"block longer than the file", [&](QByteArray& b) { put32(b, messages + 1, 0x7fffffff); }},
        {"hash entry past the messages", [&](QByteArray& b) { put32(b, hashes + 5 + 4, 0x00ffffff); }},
        {"hash entry inside a record", [&](QByteArray& b) { put32(b, hashes + 5 + 4, 1); }},
        {"translation of odd length", [&](QByteArray& b) {
             ASSERT_EQ(quint8(b[messages + 5]), 3) << "the first record starts with its translation";
             put32(b, messages + 6, 3);
         }},
        {"translation past its block", [&](QByteArray& b) { put32(b, messages + 6, 0x00fffffe); }},
        {"unknown field", [&](QByteArray& b) { b[messages + 5] = char(0x44); }},
        {"dependencies", [](QByteArray& b) { b.append(QByteArray::fromHex("9600000004") + "x.qm"); }},
        {"empty context table", [](QByteArray& b) { b.append(QByteArray::fromHex("2f000000020000")); }},
        {"context chain past its block",
         [](QByteArray& b) { b.append(QByteArray::fromHex("2f00000006000100010000")); }},
        {"plural rule with a bad operator", [](QByteArray& b) { b.append(QByteArray::fromHex("880000000207ff")); }},
        {"plural rule ending in a join", [](QByteArray& b) { b.append(QByteArray::fromHex("88000000030101fd")); }},
    };
    for (const Case& c : cases) {
        QByteArray bad = good;
        c.damage(bad);
        EXPECT_NE(check(bad), "") << c.label;
    }
}

// Every copy with one byte changed or the file cut short: what the check lets
// through must be safe for the toolkit to look texts up in.
TEST(TranslationFileCheck, WhatPassesIsSafeToLookUpIn) {
    const QByteArray good = testTranslation();
    ASSERT_FALSE(good.isEmpty());
    int passed = 0;
    for (qsizetype at = 0; at < good.size(); ++at) {
        for (const char value : {'\0', '\x01', '\x7f', '\xff'}) {
            QByteArray copy = good;
            copy[at] = value;
            if (check(copy).empty()) {
                ++passed;
                lookUpEverything(copy);
            }
        }
        const QByteArray cut = good.left(at);
        if (check(cut).empty()) lookUpEverything(cut);
    }
    EXPECT_GT(passed, 0) << "changes inside texts leave a sound file";
}

TEST(TranslationLoading, DamagedFifoAndSharedFilesAreNotLoaded) {
    const QByteArray good = testTranslation();
    ASSERT_FALSE(good.isEmpty());
    const QString qmName = translationBaseName() + QStringLiteral(".qm");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WorkingDirectory cwd(dir.path());
    const auto place = [&](const QByteArray& bytes) {
        QFile::remove(qmName);
        QFile file(qmName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };

    place(good);
    {
        QTranslator translator;
        EXPECT_TRUE(loadTranslation(translator));
    }

    // Cut inside its messages.
    const qsizetype messages = findBlock(good, 0x69);
    ASSERT_GE(messages, 0);
    place(good.left(messages + 20));
    {
        QTranslator translator;
        EXPECT_FALSE(loadTranslation(translator));
    }

    // A FIFO would block the start for ever if it were opened as a file.
    QFile::remove(qmName);
    ASSERT_EQ(::mkfifo(QFile::encodeName(qmName).constData(), 0600), 0);
    {
        QTranslator translator;
        EXPECT_FALSE(loadTranslation(translator));
    }
    QFile::remove(qmName);

    // A privileged process ignores a file that others may write, or that sits in a
    // folder others may write.
    if (::geteuid() != 0) GTEST_SKIP() << "the rest needs a privileged process";
    place(good);
    ASSERT_EQ(::chmod(QFile::encodeName(qmName).constData(), 0666), 0);
    {
        QTranslator translator;
        EXPECT_FALSE(loadTranslation(translator));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(qmName).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 01777), 0);
    {
        QTranslator translator;
        EXPECT_FALSE(loadTranslation(translator));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0700), 0);
}
