#pragma once
// A presenter that answers every blocking request from a script and records what was shown.

#include "Big5.h"
#include "ModalPresenter.h"
#include "PopupMenu.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace chat::platform::test {

class FakePresenter : public ModalPresenter {
public:
    struct Message {
        QString title;
        QString text;
    };

    // Scripted answers, used front to back; an empty queue answers "cancel" / "No" / 0.
    std::deque<std::optional<QString>> fileAnswers;
    std::deque<bool> yesNoAnswers;
    std::optional<QColor> colorAnswer;
    int menuAnswer = 0;

    // What was asked.
    std::vector<Message> messages;
    // The texts of `messages` as the program's code page 950 bytes, to compare with its
    // texts.
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const Message& m : messages) {
            std::string bytes;
            big5::FromQString(m.text, bytes);
            texts.push_back(bytes);
        }
        return texts;
    }
    std::vector<Message> questions;
    std::vector<FileDialogRequest> fileRequests;
    std::vector<PopupMenu> menus;
    std::vector<QPoint> menuPositions;
    int colorRequests = 0;

    void ShowMessage(QWidget*, const QString& title, const QString& text) override {
        messages.push_back({title, text});
    }
    bool AskYesNo(QWidget*, const QString& title, const QString& text) override {
        questions.push_back({title, text});
        if (yesNoAnswers.empty())
            return false;
        const bool answer = yesNoAnswers.front();
        yesNoAnswers.pop_front();
        return answer;
    }
    std::optional<QString> ChooseFile(QWidget*, const FileDialogRequest& request) override {
        fileRequests.push_back(request);
        if (fileAnswers.empty())
            return std::nullopt;
        // The answer's text is taken out rather than the optional copied: GCC cannot see
        // that a copied empty optional leaves its QString alone.
        const bool chosen = fileAnswers.front().has_value();
        QString path = chosen ? *fileAnswers.front() : QString();
        fileAnswers.pop_front();
        if (!chosen)
            return std::nullopt;
        return path;
    }
    std::optional<QColor> ChooseColor(QWidget*, const QColor&) override {
        ++colorRequests;
        return colorAnswer;
    }
    int TrackMenu(QWidget*, const PopupMenu& menu, const QPoint& globalPos) override {
        menus.push_back(menu);
        menuPositions.push_back(globalPos);
        return menuAnswer;
    }
};

}  // namespace chat::platform::test
