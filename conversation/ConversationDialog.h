#pragma once
// What the chat-room and private talk windows share: an input box and a transcript display
// (both CAutoRichEditCtrl), the send command, the name lines, the scroll after each
// message, the bold, italic, colour and emoticon buttons, and the message-file commands.
// Each window class says which controls it has, how a message is addressed and how its
// own name lines look.

#include "CAutoRichEditCtrl.h"
#include "ConversationLog.h"
#include "InputHistory.h"
#include "PicturePicker.h"
#include "ResourceIds.h"
#include "SessionInterfaces.h"
#include "SkinnedDialog.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <string>

namespace chat::platform {
class SoundPlayer;
}

namespace chat {

class ConversationDialog;
class TranscriptSearch;

// What every conversation window is given by the main window that makes it.
struct ConversationContext {
    QString pictureFolder;
    platform::SoundPlayer* sounds = nullptr;
    // Where every message shown is also written; none when logs are off (or before login).
    ConversationLog* log = nullptr;
    // The folder of every account's logs; empty when logs are off.
    QString logFolder;
    // Told of a message that arrived while the window was hidden or not the active one.
    std::function<void(ConversationDialog& window, const std::string& sender,
                       const std::string& body)>
        notify;
    // Told whenever the window's count of unread messages changes.
    std::function<void()> unreadChanged;
};

class ConversationDialog : public platform::SkinnedDialog, public PictureOwner {
    Q_OBJECT
public:
    // The controls that both windows have, under the same ids.
    static constexpr int kSend = res::ChatRoom::kSend;
    static constexpr int kInsertPicture = res::ChatRoom::kInsertPicture;
    static constexpr int kOpenFile = res::ChatRoom::kOpenFile;
    static constexpr int kSaveFile = res::ChatRoom::kSaveFile;
    static_assert(kSend == res::Talk::kSend && kInsertPicture == res::Talk::kInsertPicture &&
                  kOpenFile == res::Talk::kOpenFile && kSaveFile == res::Talk::kSaveFile);

    // The control ids that differ between the windows.
    struct Layout {
        int input, display, color, bold, italic;
        int scrollLines;         // the display keeps this many lines above the end in view
        bool ownLineColourWord;  // own name lines start with "\cf0"
    };

    ConversationDialog(int templateId, const Layout& layout, QWidget* parent);

    void SetContext(const ConversationContext& context) { m_context = context; }
    void SetSession(ConversationHost* host) { m_session = host; }

    CAutoRichEditCtrl* input() const { return m_input; }
    CAutoRichEditCtrl* display() const { return m_display; }
    PicturePicker* picker() const { return m_picker; }
    TranscriptSearch* search() const { return m_search; }

    // Messages from others that arrived while the window was hidden or inactive, since it
    // was last shown or activated. The title shows the count behind the name.
    int unread() const { return m_unread; }
    // Whether any message was shown in the transcript.
    bool HasMessages() const { return !m_firstMessage; }

    // Hides the window for good and deletes it once no command of it, nor of a talk window
    // it owns, waits in a modal box. Such a box (colour chooser, file dialog, message) is
    // closed with the window; the command that opened it returns before the window goes.
    void Destroy();

    // Shows the window, hidden or not, in front of the others with the keyboard.
    void ComeForward();

    // Shows another user's message with its name line and plays the message sound.
    void ShowIncoming(const std::string& sender, const std::string& body);
    // One line of the window's own in the transcript: the connection was lost (`up`
    // false) or is back. Not a message: no sound, no unread count, not in the log.
    void ShowConnectionNotice(bool up);
    void InsertPictureByIndex(int index) override;

    // Commands.
    void OnSend();
    void ShowPicker();
    void OnColor();
    void OnBold();
    void OnItalic();
    void OnSaveFile();
    void OnOpenFile();

protected:
    void OnInitDialog() override;
    bool FilterKey(QKeyEvent& event) override;
    // The forward request that carries `body` to this window's room or peer.
    virtual std::string ForwardRequest(const std::string& body) const = 0;
    // The window's title without an unread count (Big5).
    virtual std::string Title() const = 0;
    // Which log the window's messages go to.
    virtual ConversationLog::Kind LogKind() const = 0;
    virtual const std::string& LogName() const = 0;
    // Sets the title, with the unread count when there is one.
    void UpdateTitle();

    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

    // Marks a command that may wait in a modal box. The box runs an event loop, in which
    // a server message may end the window (Destroy); the window then waits for the command.
    class CommandScope {
    public:
        explicit CommandScope(ConversationDialog& window);
        ~CommandScope();
        CommandScope(const CommandScope&) = delete;
        CommandScope& operator=(const CommandScope&) = delete;

    private:
        ConversationDialog& m_window;
    };

    ConversationHost* m_session = nullptr;
    ConversationContext m_context;

private:
    bool Busy() const;
    void DeleteWhenIdle();

    void ShowOwnMessage(const std::string& body);
    // Shows a message headed by `name`'s line and writes it to the log.
    void ShowMessage(const std::string& name, bool own, const std::string& body);
    bool ColourWord(bool own) const { return own ? m_layout.ownLineColourWord : true; }
    void ClearUnread();
    // Up or Down in the input box on its first or last line: the sent messages.
    bool WalkHistory(int key);

    Layout m_layout;
    CAutoRichEditCtrl* m_input = nullptr;
    CAutoRichEditCtrl* m_display = nullptr;
    QPointer<PicturePicker> m_picker;
    bool m_firstMessage = true;
    bool m_firstLine = true;  // nothing at all shown yet, messages nor notices
    TranscriptSearch* m_search = nullptr;
    int m_unread = 0;
    InputHistory m_history;
    int m_commandsWaiting = 0;  // commands of this window inside a modal box
    bool m_destroyed = false;
};

}  // namespace chat
