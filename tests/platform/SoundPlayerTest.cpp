// Sounds: the folder is fixed when the player is made; missing, foreign or broken files are
// silent, harmless and print nothing, however often they are asked for.
#include "SoundPlayer.h"

#include <QAudioDevice>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace chat::platform {
namespace {

// Qt messages collected while a MessageCapture is alive. It is global because a Qt message handler
// is a plain function.
QStringList g_messages;

void Collect(QtMsgType, const QMessageLogContext&, const QString& message) {
    g_messages.append(message);
}

// Installs Collect and clears the collected messages for the scope of a test, then puts the
// previous handler back on destruction.
class MessageCapture {
public:
    MessageCapture() : m_previous(qInstallMessageHandler(&Collect)) { g_messages.clear(); }
    ~MessageCapture() { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous;
};

// An ASSERT failure returns only from this helper, so the calling test goes on with the file
// missing or short.
void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A short, valid 8 kHz mono 16-bit PCM WAV file.
QByteArray Wave() {
    // 1600 zero bytes are 800 silent 16-bit samples, one tenth of a second at 8000 Hz.
    const QByteArray samples(1600, '\0');
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size counts everything after this field: 4 bytes of "WAVE", 24 for the fmt chunk
    // and 8 for the data header, 36 in all, plus the samples.
    out << quint32(36 + samples.size());
    out.writeRawData("WAVEfmt ", 8);
    // The fmt chunk is: chunk size 16, format 1 (PCM), 1 channel, 8000 samples per second, 16000
    // bytes per second (8000 × 2), 2-byte frames and 16 bits per sample.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2)
        << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples.size());
    out.writeRawData(samples.constData(), int(samples.size()));
    return bytes;
}

// ChooseFolder uses MSGmusic under the working folder only if it is a directory. A plain file of
// that name is passed over, and the installed path is returned even though it does not exist.
TEST(SoundPlayer, FolderIsChosenOnceAndStays) {
    QTemporaryDir work;
    QTemporaryDir installed;
    ASSERT_TRUE(work.isValid() && installed.isValid());
    const QString installedFolder = installed.path() + "/MSGmusic";

    EXPECT_EQ(SoundPlayer::ChooseFolder(work.path(), installed.path()), installedFolder);
    Write(work.path() + "/MSGmusic", "not a folder");
    EXPECT_EQ(SoundPlayer::ChooseFolder(work.path(), installed.path()), installedFolder);
    QFile::remove(work.path() + "/MSGmusic");
    ASSERT_TRUE(QDir(work.path()).mkdir("MSGmusic"));
    EXPECT_EQ(SoundPlayer::ChooseFolder(work.path(), installed.path()), work.path() + "/MSGmusic");

    // A relative folder is fixed against the working directory of the moment.
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    // A relative name is resolved when the player is made. Changing the current folder afterwards
    // does not move the player's folder.
    SoundPlayer player(QStringLiteral("MSGmusic"));
    ASSERT_TRUE(QDir::setCurrent(installed.path()));
    EXPECT_EQ(player.Folder(), work.path() + "/MSGmusic");
    QDir::setCurrent(cwd);
}

// Each name must fail: a missing file, text, an empty file, a folder, names that reach outside the
// folder or into a subfolder, "..", and an empty name. outside.wav is a valid wave, so its refusal
// comes from the path alone. Fifty rounds show that repeated requests stay quiet too.
TEST(SoundPlayer, UnusableFilesAreSilentAndQuiet) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Write(dir.path() + "/text.wav", "this is not a sound at all");
    Write(dir.path() + "/empty.wav", "");
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.wav"));
    Write(dir.path() + "/../outside.wav", Wave());

    SoundPlayer player(dir.path());
    MessageCapture capture;
    for (int round = 0; round < 50; ++round) {
        for (const char* name : {"newuser.wav", "text.wav", "empty.wav", "folder.wav",
                                 "../outside.wav", "..", "", "sub/type.wav"})
            EXPECT_FALSE(player.Play(name)) << name;
    }
    // Waiting lets any queued work print before the messages are checked.
    QTest::qWait(50);
    EXPECT_TRUE(g_messages.isEmpty()) << g_messages.join('\n').toStdString();
    QFile::remove(dir.path() + "/../outside.wav");
}

TEST(SoundPlayer, PlaysWaveFilesSeveralAtOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Write(dir.path() + "/type.wav", Wave());
    Write(dir.path() + "/newuser.wav", Wave());
    SoundPlayer player(dir.path());
    // Play returns true only when an audio output exists. Without one it must fail quietly, which
    // is checked only in that case.
    const bool canPlay = !QMediaDevices::defaultAudioOutput().isNull();
    MessageCapture capture;
    // Two files are requested alternately five times without waiting, so several sounds overlap.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(player.Play("type.wav"), canPlay);
        EXPECT_EQ(player.Play("newuser.wav"), canPlay);
    }
    if (!canPlay) {
        EXPECT_TRUE(g_messages.isEmpty()) << g_messages.join('\n').toStdString();
    }
    QTest::qWait(50);  // no thread to join: returning here is all it takes
}

}  // namespace
}  // namespace chat::platform
