#include "CClientApp.h"

#include "CClientDlg.h"
#include "CommonDialogs.h"
#include "DialogBuilder.h"
#include "SignalWatcher.h"
#include "SoundPlayer.h"

#include <QDir>

#include <csignal>

namespace chat {

namespace {

constexpr int kMainBackground = 136;

// The picture folder: "MSGpic" under the working directory when there is one, otherwise
// the installed one. Fixed here, so nothing later (a file dialog, say) can move it.
QString PictureFolder(const QString& dataFolder) {
    const QDir here = QDir::current();
    if (here.exists("MSGpic"))
        return here.absoluteFilePath("MSGpic");
    return QDir(dataFolder).absoluteFilePath("MSGpic");
}

}  // namespace

int CClientApp::InitInstance(const StartOptions& options) {
    platform::InstallFontSubstitutes();
    platform::InstallQtTranslations();              // without them Qt's own dialogs stay in English
    ClientSettings settings(options.settingsFile);  // outlives the window that writes it
    CClientDlg dialog(PictureFolder(options.dataFolder),
                      platform::SoundPlayer::ChooseFolder(QDir::currentPath(), options.dataFolder));
    // Built in, then what the last accepted login used, then the command line.
    const LoginPresets remembered = settings.Presets();
    LoginFields login;
    if (remembered.serverAddress)
        login.serverAddress = *remembered.serverAddress;
    if (remembered.port)
        login.port = *remembered.port;
    if (remembered.account && *remembered.account != login.account) {
        login.account = *remembered.account;
        login.password.clear();  // the built-in password belongs to the built-in account
    }
    if (!options.server.isEmpty())
        login.serverAddress = options.server.toStdString();
    if (options.port)
        login.port = *options.port;
    dialog.session().SetLogin(std::move(login));
    dialog.session().SetTls(options.tls);
    dialog.session().SetReconnect(options.reconnect || settings.Reconnect());
    dialog.UseSettings(&settings);
    dialog.SetLogFolder(options.logFolder);
    dialog.SetBackground(kMainBackground, platform::SkinnedDialog::kCentred);
    // The whole session runs inside the main window's modal run. Modal to its (absent)
    // parent only: the viewers, the tray icon and every other window stay usable.
    dialog.setWindowModality(Qt::WindowModal);

    // Ended by the system (logging off, a terminal closing, kill): the same way out as the
    // exit command, so that the server is told.
    SignalWatcher systemSignals({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&systemSignals, &SignalWatcher::received, &dialog,
                     [&dialog] { dialog.OnExit(); });

    // OK after the exit command or the server's word, Cancel when closed from the frame;
    // either way the logout has gone out and the tray icon is gone. Should the run end any
    // other way, a logged-in session still says goodbye before the program goes.
    const int result = dialog.DoModal();
    dialog.session().OnClosedFromFrame();
    dialog.tray().Remove();
    return result == platform::TemplateDialog::kFailed ? 1 : 0;
}

}  // namespace chat
