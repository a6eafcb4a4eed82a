#include "SoundPlayer.h"

#include "Big5.h"

#include <QAudioDevice>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

namespace chat::platform {

namespace {

constexpr int kVoicesPerFile = 3;
constexpr char kFolderName[] = "MSGmusic";

// A RIFF/WAVE header: enough to keep files that are plainly not sounds away from the
// decoder, which would otherwise complain about each of them.
bool LooksLikeWave(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(12);
    return head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE";
}

}  // namespace

QString SoundPlayer::ChooseFolder(const QString& workingDir, const QString& installedDataDir) {
    const QString local = QDir(workingDir).absoluteFilePath(QLatin1String(kFolderName));
    if (QFileInfo(local).isDir())
        return QDir::cleanPath(local);
    return QDir::cleanPath(QDir(installedDataDir).absoluteFilePath(QLatin1String(kFolderName)));
}

SoundPlayer::SoundPlayer(const QString& folder, QObject* parent)
    : QObject(parent), m_folder(QDir(folder).absolutePath()) {}

bool SoundPlayer::Play(std::string_view fileName) {
    if (m_muted)
        return false;
    const QString name = big5::ToQString(fileName);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name == QLatin1String("..") || name == QLatin1String("."))
        return false;
    const QString path = QDir(m_folder).filePath(name);
    if (!QFileInfo(path).isFile() || !LooksLikeWave(path))
        return false;
    // Without any audio output every new effect would complain; there is nothing to play on.
    if (QMediaDevices::defaultAudioOutput().isNull())
        return false;

    std::vector<QSoundEffect*>& voices = m_effects[path];
    QSoundEffect* free = nullptr;
    for (QSoundEffect* voice : voices) {
        if (voice->status() == QSoundEffect::Error)
            return false;
        if (!voice->isPlaying()) {
            free = voice;
            break;
        }
    }
    if (free == nullptr) {
        if (int(voices.size()) >= kVoicesPerFile) {
            free = voices.front();  // all busy: restart the oldest
        } else {
            free = new QSoundEffect(this);
            free->setSource(QUrl::fromLocalFile(path));
            voices.push_back(free);
        }
    }
    free->play();
    return true;
}

}  // namespace chat::platform
