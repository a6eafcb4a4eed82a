// Shows one dialog template as the program builds it, with this build's fonts and
// pictures: chat-template-preview <template id> [--quit-after <milliseconds>]
#include "TemplateDialog.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = false;
    const int id = args.size() > 1 ? args[1].toInt(&ok) : 0;
    if (!ok) {
        std::fprintf(stderr, "usage: chat-template-preview <template id> [--quit-after MS]\n");
        return 2;
    }
    chat::platform::TemplateDialog dialog(id);
    if (!dialog.Create()) {
        std::fprintf(stderr, "%s\n", qPrintable(dialog.CreateError()));
        return 1;
    }
    dialog.move(0, 0);
    dialog.show();
    const int quitAt = args.indexOf(QStringLiteral("--quit-after"));
    if (quitAt > 0 && quitAt + 1 < args.size())
        QTimer::singleShot(args[quitAt + 1].toInt(), &app, &QApplication::quit);
    QObject::connect(&dialog, &QDialog::finished, &app, &QApplication::quit);
    return app.exec();
}
