#pragma once
// Notification sounds. The folder is fixed when the player is made (normally at start-up),
// so nothing the user does later (browsing in a file dialog, say) moves it. Each file is
// loaded once and played without a thread of its own; several sounds may play at once. A
// missing or unreadable file is silent and harmless: Play reports it and nothing else
// happens, no matter how often it is asked.

#include <QHash>
#include <QObject>
#include <QString>

#include <string_view>
#include <vector>

class QSoundEffect;

namespace chat::platform {

class SoundPlayer : public QObject {
    Q_OBJECT
public:
    // "MSGmusic" under `workingDir` when that folder exists, otherwise "MSGmusic" under
    // `installedDataDir`; always an absolute path.
    static QString ChooseFolder(const QString& workingDir, const QString& installedDataDir);

    explicit SoundPlayer(const QString& folder, QObject* parent = nullptr);

    const QString& Folder() const { return m_folder; }

    // Muted, Play plays nothing at all (and says so); sounds already playing go on.
    void SetMuted(bool muted) { m_muted = muted; }
    bool Muted() const { return m_muted; }

    // Starts playing `fileName` (a plain file name in the folder, code page 950) and
    // returns at once. False when the file is missing, is not a WAV file, the name
    // reaches outside the folder, the player is muted, or the machine has no audio output.
    bool Play(std::string_view fileName);

private:
    QString m_folder;
    bool m_muted = false;
    // Per file a few effects, so that the same sound can overlap itself.
    QHash<QString, std::vector<QSoundEffect*>> m_effects;
};

}  // namespace chat::platform
