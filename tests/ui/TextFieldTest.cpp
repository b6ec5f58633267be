// Text fields as the sign-in, PIN and search screens use them: the delegate
// calls around editing in their order, refused changes, the return key, the
// editing-changed event, secure entry and a field that works while hidden;
// desktop editing at a caret, with a selection and the clipboard, sent as the
// window's Qt widget receives the keys.
#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UITextField.h"
#include "Platform/UI/UIWindow.h"
#include "Platform/UI/WindowWidget.h"
#include "ScreenshotCheck.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <functional>
#include <gtest/gtest.h>

namespace
{

// Logs each delegate call as a string in one list, which lets a test check the order and the
// arguments together, and answers from the flags below. The study search test has a class of the
// same name; the unnamed namespaces keep the two apart.
class Recorder : public UITextFieldDelegate
{
public:
    QStringList calls;
    bool allowBegin = true;
    bool allowEnd = true;
    bool allowReturn = true;
    // Lets the delegate end editing from inside the return callback, as a screen does that closes
    // the keyboard itself.
    bool resignOnReturn = false;
    int maxLength = -1; // refuses changes that make the text longer
    bool digitsOnly = false; // refuses a replacement with anything but digits, as a PIN field does

    bool textFieldShouldBeginEditing(UITextField *) override
    {
        // Logged before the answer is given, so a refused question appears in the list too.
        calls << QStringLiteral("shouldBegin");
        return allowBegin;
    }
    void textFieldDidBeginEditing(UITextField *) override { calls << QStringLiteral("didBegin"); }
    bool textFieldShouldEndEditing(UITextField *) override
    {
        calls << QStringLiteral("shouldEnd");
        return allowEnd;
    }
    void textFieldDidEndEditing(UITextField *) override { calls << QStringLiteral("didEnd"); }
    // The replacement passes the digit check first and the length check second. An empty
    // replacement, which is a deletion, has no characters to fail the digit check.
    bool textFieldShouldChangeCharactersInRangeReplacementString(
        UITextField *field, int location, int length, const QString &text) override
    {
        calls << QStringLiteral("change %1,%2 '%3'").arg(location).arg(length).arg(text);
        if (digitsOnly)
            for (QChar c : text)
                if (!c.isDigit()) return false;
        // The field still holds the old text while it asks, so the new length is worked out: with
        // "1234", a limit of 4 and one more digit, 4 - 0 + 1 = 5 is refused. Replacing all four by
        // four gives 4 - 4 + 4 = 4 and passes.
        return maxLength < 0 || field->text().size() - length + text.size() <= maxLength;
    }
    bool textFieldShouldReturn(UITextField *field) override
    {
        calls << QStringLiteral("shouldReturn");
        // Resigns before the answer is returned, so the end-of-editing calls are logged straight
        // after "shouldReturn".
        if (resignOnReturn) field->resignFirstResponder();
        return allowReturn;
    }
};

struct TextField : ::testing::Test {
    TestDriver driver;
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRect(0, 0, 320, 480));
    std::shared_ptr<UITextField> field = std::make_shared<UITextField>(CGRect(20, 100, 280, 31));
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // What the control events sent, in order. It is kept apart from the delegate's calls so that
    // each can be checked to be silent on its own.
    QStringList events;

    TextField()
    {
        window->addSubview(field);
        field->setDelegate(recorder);
        const std::pair<unsigned, const char *> kinds[] = {
            { UIControlEventEditingDidBegin, "event begin" },
            { UIControlEventEditingChanged, "event changed" },
            { UIControlEventEditingDidEnd, "event end" },
            { UIControlEventEditingDidEndOnExit, "event exit" },
        };
        for (const auto &kind : kinds) {
            // The handler outlives this loop, so it captures the name by value. It also captures
            // the fixture, whose list it writes to.
            QString name = QLatin1String(kind.second);
            field->addHandler([this, name](UIControl *) { events << name; }, kind.first);
        }
    }
    // Ends editing while the recorder and the event list still exist, as the calls and events this
    // sets off write to them. Members are destroyed after this body has run.
    ~TextField() override { field->resignFirstResponder(); }
};

TEST_F(TextField, ATapBeginsEditingAndTypingAsksBeforeEveryChange)
{
    driver.tap(field.get());
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(field->isEditing());
    // The exact list also fixes the order: permission is asked before editing is reported as
    // begun.
    EXPECT_EQ(recorder->calls, (QStringList { "shouldBegin", "didBegin" }));
    EXPECT_EQ(events, (QStringList { "event begin" }));
    driver.tap(field.get());
    EXPECT_EQ(recorder->calls.size(), 2) << "a tap on the field being edited begins nothing";

    recorder->calls.clear();
    events.clear();
    driver.type(QStringLiteral("ab"));
    driver.backspace();
    EXPECT_EQ(field->text(), QStringLiteral("a"));
    // One question for each key, with the range in the text as it was before the change. "a" goes
    // in at 0, "b" at 1, and Backspace replaces the one character at 1 with nothing.
    EXPECT_EQ(recorder->calls, (QStringList { "change 0,0 'a'", "change 1,0 'b'", "change 1,1 ''" }));
    EXPECT_EQ(events, (QStringList { "event changed", "event changed", "event changed" }));

    // Set from code: no delegate call and no event.
    recorder->calls.clear();
    // Both lists are emptied so that anything found in them afterwards comes from setText. The
    // later tests rely on its silence when they set up a text.
    events.clear();
    field->setText(QStringLiteral("1234"));
    EXPECT_TRUE(recorder->calls.isEmpty());
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(TextField, ARefusedChangeLeavesTheTextAndSendsNoEvent)
{
    recorder->maxLength = 4;
    driver.type(QStringLiteral("123456"), field.get());
    EXPECT_EQ(field->text(), QStringLiteral("1234"));
    // The fifth and sixth keys would make the text 5 long and are refused, so four of the six keys
    // send an event.
    EXPECT_EQ(events.count(QStringLiteral("event changed")), 4);

    // A character outside the basic plane is deleted whole.
    recorder->maxLength = -1;
    // The character takes two UTF-16 units, so the text is 3 long and Backspace has to ask for the
    // range 1,2. Removing one unit would leave half a character.
    field->setText(QStringLiteral("a") + QString::fromUcs4(U"\U0001F600"));
    recorder->calls.clear();
    driver.backspace();
    EXPECT_EQ(field->text(), QStringLiteral("a"));
    EXPECT_EQ(recorder->calls, (QStringList { "change 1,2 ''" }));
}

TEST_F(TextField, BeginningAndEndingCanBeRefusedAndMovingToAnotherFieldEndsThisOne)
{
    recorder->allowBegin = false;
    driver.tap(field.get());
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(recorder->calls, (QStringList { "shouldBegin" }));
    EXPECT_TRUE(events.isEmpty());
    // No field is named here, so the key goes to whichever view has the keyboard, and after the
    // refusal that is none.
    driver.type(QStringLiteral("x"));
    EXPECT_TRUE(field->text().isEmpty()) << "keys reach only the first responder";

    recorder->allowBegin = true;
    ASSERT_TRUE(field->becomeFirstResponder());
    // The second field has no delegate and no handlers, so all that is logged from here on comes
    // from the first.
    auto other = std::make_shared<UITextField>(CGRect(20, 200, 280, 31));
    window->addSubview(other);
    recorder->calls.clear();
    events.clear();

    // The tap on the other field first asks this one to end. Its refusal stops the whole move, so
    // the other field does not begin either.
    recorder->allowEnd = false;
    driver.tap(other.get());
    EXPECT_TRUE(field->isFirstResponder()) << "the field keeps the keyboard";
    EXPECT_FALSE(other->isFirstResponder());
    EXPECT_EQ(recorder->calls, (QStringList { "shouldEnd" }));

    recorder->allowEnd = true;
    recorder->calls.clear();
    driver.tap(other.get());
    EXPECT_TRUE(other->isFirstResponder());
    EXPECT_EQ(recorder->calls, (QStringList { "shouldEnd", "didEnd" }));
    // The events were not cleared after the refused move, so a single entry also shows that the
    // refusal sent none.
    EXPECT_EQ(events, (QStringList { "event end" }));
    driver.type(QStringLiteral("y"));
    EXPECT_EQ(other->text(), QStringLiteral("y"));
    EXPECT_TRUE(field->text().isEmpty());
    // The fixture's destructor resigns its own field only, so this one has to end here.
    other->resignFirstResponder();
}

TEST_F(TextField, TheReturnKeyAsksTheDelegateAndEndsEditingOnlyWhereAsked)
{
    // Editing ends in two ways: the delegate resigns by itself, or it allows the return and the
    // field has a did-end-on-exit action. A refusal keeps the field editing even with such an
    // action.
    const struct {
        const char *what;
        bool allow, resignInDelegate, exitAction, stillEditing;
        QStringList calls;
    } cases[] = {
        { "the delegate resigns", true, true, false, false, { "shouldReturn", "shouldEnd", "didEnd" } },
        { "no did-end-on-exit action", true, false, false, true, { "shouldReturn" } },
        { "a did-end-on-exit action", true, false, true, false, { "shouldReturn", "shouldEnd", "didEnd" } },
        { "refused", false, false, true, true, { "shouldReturn" } },
    };
    for (const auto &c : cases) {
        // A new field for each case, because an exit handler added in one case would still be
        // there in the next.
        auto f = std::make_shared<UITextField>(CGRect(20, 100, 280, 31));
        window->addSubview(f);
        f->setDelegate(recorder);
        int exits = 0;
        if (c.exitAction)
            f->addHandler([&exits](UIControl *) { ++exits; }, UIControlEventEditingDidEndOnExit);
        ASSERT_TRUE(f->becomeFirstResponder());
        recorder->allowReturn = c.allow;
        recorder->resignOnReturn = c.resignInDelegate;
        // Cleared after the field has begun, so that the begin calls are not part of the
        // comparison.
        recorder->calls.clear();
        driver.pressReturn();
        EXPECT_EQ(recorder->calls, c.calls) << c.what;
        EXPECT_EQ(f->isFirstResponder(), c.stillEditing) << c.what;
        // The action runs once when the return is allowed. In the refused case it is there but
        // must not run.
        EXPECT_EQ(exits, c.exitAction && c.allow ? 1 : 0) << c.what;
        // Two of the cases leave the field editing, so it is ended here, before the handler's
        // reference to the local counter goes out of scope.
        f->resignFirstResponder();
        f->removeFromSuperview();
    }
}

TEST_F(TextField, AHiddenFieldTakesKeysAndSecureEntryHidesOnlyTheDrawing)
{
    field->setHidden(true);
    field->setSecureTextEntry(true);
    ASSERT_TRUE(field->becomeFirstResponder()) << "a hidden field can take the keyboard";
    driver.type(QStringLiteral("12"));
    EXPECT_EQ(field->text(), QStringLiteral("12")) << "secure entry keeps the real text";
    EXPECT_EQ(events.count(QStringLiteral("event changed")), 2);
    // Nothing shows a caret or a selection there, so the keys that move them do nothing.
    window->keyEditing(UIEditingKey::Left);
    window->keyEditing(UIEditingKey::SelectAll);
    // The result tells whether the two keys were ignored. Had Select All worked, "3" would replace
    // everything; had just Left worked, the text would be "132".
    driver.type(QStringLiteral("3"));
    EXPECT_EQ(field->text(), QStringLiteral("123"));

    field->setHidden(false);
    QImage drawn(280, 31, QImage::Format_ARGB32);
    drawn.fill(Qt::white);
    {
        // The inner block ends the painter before the image is read or copied.
        QPainter painter(&drawn);
        field->drawContent(painter, field->bounds());
    }
    // Copying takes over the size and format. QImage shares its pixels until one copy is written
    // to, so the fill below leaves the first drawing as it is.
    QImage plain = drawn;
    plain.fill(Qt::white);
    field->setSecureTextEntry(false);
    {
        QPainter painter(&plain);
        field->drawContent(painter, field->bounds());
    }
    // The same text is drawn into the same bounds with just the secure flag changed.
    EXPECT_NE(drawn, plain) << "the secure field draws dots, not the digits";
}

// The columns of a drawn field that hold a pixel of the given kind.
std::vector<int> columnsWhere(const QImage &image, const std::function<bool(QRgb)> &kind)
{
    // Goes from left to right and adds a column at most once, so the result is in ascending order,
    // with its front the leftmost match and its back the rightmost.
    std::vector<int> columns;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (kind(image.pixel(x, y))) {
                columns.push_back(x);
                break;
            }
    return columns;
}

TEST_F(TextField, TheCaretOfACentredEmptyFieldStandsBesideThePlaceholderNotOverIt)
{
    // The PIN fields: centred, a placeholder, the caret blinking in the empty field.
    for (const char *placeholder : { "PIN", "Enter your PIN" }) {
        // A centred text leaves the caret of an empty field no fixed edge to stand at, so it could
        // land in the middle of the placeholder. A short and a longer placeholder are tried.
        const UITextAlignment alignment = UITextAlignmentCenter;
        field->setTextAlignment(alignment);
        field->setPlaceholder(QString::fromLatin1(placeholder));
        ASSERT_TRUE(field->becomeFirstResponder());
        QImage drawn(280, 31, QImage::Format_RGB32);
        // White has equal red and blue and a red of 255, so the background counts neither as caret
        // nor as grey.
        drawn.fill(Qt::white);
        {
            QPainter painter(&drawn);
            field->drawContent(painter, field->bounds());
        }
        // The caret is the field's only blue; the placeholder is grey.
        const auto caret = columnsWhere(drawn, [](QRgb c) { return qBlue(c) > qRed(c) + 80; });
        // Grey means three equal channels between 101 and 234, which leaves out the white
        // background and black.
        const auto grey = columnsWhere(drawn, [](QRgb c) {
            return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qRed(c) < 235 && qRed(c) > 100;
        });
        // Both lists must hold something, because front() and back() on an empty vector are
        // undefined.
        ASSERT_FALSE(caret.empty()) << placeholder;
        ASSERT_FALSE(grey.empty()) << placeholder;
        // The caret has to lie wholly to the left or wholly to the right of the placeholder;
        // sharing a single column fails.
        const bool apart = caret.back() < grey.front() || caret.front() > grey.back();
        EXPECT_TRUE(apart) << placeholder << ": caret " << caret.front() << "-" << caret.back()
                           << ", placeholder " << grey.front() << "-" << grey.back();
        // Ends editing so that the next placeholder starts with a field that has just begun.
        field->resignFirstResponder();
    }
}

TEST_F(TextField, ADisabledFieldNeitherBeginsNorTakesKeys)
{
    field->setEnabled(false);
    driver.tap(field.get());
    EXPECT_FALSE(field->isFirstResponder());
    // The delegate is not even asked, unlike for a field whose delegate refuses to begin.
    EXPECT_TRUE(recorder->calls.isEmpty());
    field->setEnabled(true);
    ASSERT_TRUE(field->becomeFirstResponder());
    // Now the field is disabled while it has the keyboard, so the key does reach for it and must
    // still be dropped.
    field->setEnabled(false);
    driver.type(QStringLiteral("z"));
    EXPECT_TRUE(field->text().isEmpty());
}

// A key as the desktop sends it to the window.
struct Key {
    int key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    // The text the key event carries. The movement keys have none, and the Ctrl combinations carry
    // a control character that must not end up in the field.
    const char *text = "";
};
const Key kLeft { Qt::Key_Left }, kRight { Qt::Key_Right }, kHome { Qt::Key_Home }, kEnd { Qt::Key_End };
const Key kShiftRight { Qt::Key_Right, Qt::ShiftModifier }, kShiftHome { Qt::Key_Home, Qt::ShiftModifier };
const Key kDelete { Qt::Key_Delete }, kBackspace { Qt::Key_Backspace, Qt::NoModifier, "\b" };
// Ctrl with a letter carries the letter's number in the alphabet: A is 1, C is 3, V is 22 (0x16)
// and X is 24 (0x18).
const Key kSelectAll { Qt::Key_A, Qt::ControlModifier, "\x01" };
const Key kCopy { Qt::Key_C, Qt::ControlModifier, "\x03" }, kCut { Qt::Key_X, Qt::ControlModifier, "\x18" };
const Key kPaste { Qt::Key_V, Qt::ControlModifier, "\x16" },
    kShiftInsert { Qt::Key_Insert, Qt::ShiftModifier };
// The same key code as Ctrl+X; the modifier and the text are what tell typing from cutting.
const Key kTypeX { Qt::Key_X, Qt::NoModifier, "x" };

// Sends the event straight to the window's widget and not through the driver. sendEvent returns
// once the event has been handled, so the caller can check the field at once and the event can
// live on the stack.
void press(UIWindow *window, const Key &key)
{
    QKeyEvent event(QEvent::KeyPress, key.key, key.modifiers, QString::fromLatin1(key.text));
    QCoreApplication::sendEvent(window->widget(), &event);
}

QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

TEST_F(TextField, DesktopKeysEditAtTheCaretAndTheSelectionAndAskTheDelegateForEachChange)
{
    // Two UTF-16 units. In "a", this character, "b", the caret at 3 stands behind it; Left goes to
    // 1 and Delete then removes the range 1,2, which leaves "ab".
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    // Each row gives a starting state, the keys and the full state expected afterwards, so a key
    // that changes something it should not is noticed as well.
    const struct {
        const char *what;
        QString text;
        // The caret starts at the end of the selection: from 1 with length 2 it stands at 3, which
        // the Ctrl+C row shows, as copying moves nothing.
        int selectFrom, selectLength; // the starting caret and selection
        std::vector<Key> keys;
        QString clipboard; // before the keys
        QString expectText;
        // With nothing selected the selection starts at the caret, so the first two numbers are
        // equal wherever the length is 0.
        int expectCaret, expectSelectFrom, expectSelectLength;
        // A paste is one question however long it is, and it names the text after filtering: "xyz"
        // for a clipboard with line breaks and a tab. The list is empty where nothing could
        // change, as for Backspace at the start.
        QStringList expectCalls;
        int expectChanges; // editing-changed events
        QString expectClipboard;
        // Set in the two refused rows only. Pasting three characters over two of "abc" gives 3 - 2
        // + 3 = 4, over the limit of 3. In the typing row, the Left that follows ends at 0 only if
        // the caret had stayed at 1.
        int maxLength = -1;
    } cases[] = {
        { "typing at the caret", "abc", 1, 0, { kTypeX }, "", "axbc", 2, 2, 0, { "change 1,0 'x'" }, 1, "" },
        { "Backspace at the caret", "abc", 2, 0, { kBackspace }, "", "ac", 1, 1, 0, { "change 1,1 ''" }, 1,
            "" },
        { "Backspace at the start", "abc", 0, 0, { kBackspace }, "", "abc", 0, 0, 0, {}, 0, "" },
        { "Delete at the caret", "abc", 1, 0, { kDelete }, "", "ac", 1, 1, 0, { "change 1,1 ''" }, 1, "" },
        { "Delete at the end", "abc", 3, 0, { kDelete }, "", "abc", 3, 3, 0, {}, 0, "" },
        { "Left, Left, Right", "abc", 3, 0, { kLeft, kLeft, kRight }, "", "abc", 2, 2, 0, {}, 0, "" },
        { "Home then typing", "abc", 2, 0, { kHome, kTypeX }, "", "xabc", 1, 1, 0, { "change 0,0 'x'" }, 1,
            "" },
        { "End then Left at the start", "abc", 0, 0, { kLeft, kEnd }, "", "abc", 3, 3, 0, {}, 0, "" },
        { "a character outside the basic plane is one step", "a" + emoji + "b", 3, 0, { kLeft, kDelete }, "",
            "ab", 1, 1, 0, { "change 1,2 ''" }, 1, "" },
        { "Ctrl+A then Backspace empties the field", "abc", 1, 0, { kSelectAll, kBackspace }, "", "", 0, 0, 0,
            { "change 0,3 ''" }, 1, "" },
        { "Ctrl+A then typing replaces all", "abc", 1, 0, { kSelectAll, kTypeX }, "", "x", 1, 1, 0,
            { "change 0,3 'x'" }, 1, "" },
        { "Ctrl+A then Delete", "abc", 3, 0, { kSelectAll, kDelete }, "", "", 0, 0, 0, { "change 0,3 ''" }, 1,
            "" },
        { "Left and Right collapse a selection to its sides", "abcd", 1, 2, { kLeft }, "", "abcd", 1, 1, 0,
            {}, 0, "" },
        { "Right collapses to the selection's end", "abcd", 1, 2, { kRight }, "", "abcd", 3, 3, 0, {}, 0,
            "" },
        { "Shift+Right selects, typing replaces", "abcd", 1, 0, { kShiftRight, kShiftRight, kTypeX }, "",
            "axd", 2, 2, 0, { "change 1,2 'x'" }, 1, "" },
        { "Shift+Home then Backspace", "abcd", 3, 0, { kShiftHome, kBackspace }, "", "d", 0, 0, 0,
            { "change 0,3 ''" }, 1, "" },
        { "paste at the caret, only printable, line breaks dropped", "ab", 1, 0, { kPaste }, "x\r\ny\tz\n",
            "axyzb", 4, 4, 0, { "change 1,0 'xyz'" }, 1, "x\r\ny\tz\n" },
        { "Shift+Insert pastes over the selection", "abcd", 1, 2, { kShiftInsert }, "Q", "aQd", 2, 2, 0,
            { "change 1,2 'Q'" }, 1, "Q" },
        { "pasting only a line break changes nothing", "ab", 1, 0, { kPaste }, "\n", "ab", 1, 1, 0, {}, 0,
            "\n" },
        { "Ctrl+C copies the selection", "abcd", 1, 2, { kCopy }, "old", "abcd", 3, 1, 2, {}, 0, "bc" },
        { "Ctrl+C without a selection", "abcd", 1, 0, { kCopy }, "old", "abcd", 1, 1, 0, {}, 0, "old" },
        { "Ctrl+X cuts the selection", "abcd", 1, 2, { kCut }, "old", "ad", 1, 1, 0, { "change 1,2 ''" }, 1,
            "bc" },
        { "a refused paste leaves text, caret and selection", "abc", 0, 2, { kPaste }, "xyz", "abc", 2, 0, 2,
            { "change 0,2 'xyz'" }, 0, "xyz", 3 },
        { "a refused typing leaves the caret", "abc", 1, 0, { kTypeX, kLeft }, "", "abc", 0, 0, 0,
            { "change 1,0 'x'" }, 0, "", 3 },
    };
    for (const auto &c : cases) {
        // The field is not resigned between rows, so from the second row on this must also succeed
        // for a field that already has the keyboard.
        ASSERT_TRUE(field->becomeFirstResponder());
        field->setText(c.text);
        // Comes after setText, as the range counts in the new text.
        field->setSelectedRange(c.selectFrom, c.selectLength);
        QGuiApplication::clipboard()->setText(c.clipboard);
        // Set for every row, so that the limit of a refused row does not carry over to another.
        recorder->maxLength = c.maxLength;
        recorder->calls.clear();
        events.clear();
        for (const Key &key : c.keys)
            press(window.get(), key);
        EXPECT_EQ(field->text(), c.expectText) << c.what;
        EXPECT_EQ(field->caretPosition(), c.expectCaret) << c.what;
        EXPECT_EQ(field->selectionStart(), c.expectSelectFrom) << c.what;
        EXPECT_EQ(field->selectionLength(), c.expectSelectLength) << c.what;
        EXPECT_EQ(recorder->calls, c.expectCalls) << c.what;
        EXPECT_EQ(events.count(QStringLiteral("event changed")), c.expectChanges) << c.what;
        EXPECT_EQ(clipboardText(), c.expectClipboard) << c.what;
    }
}

TEST_F(TextField, ASecureFieldNeverGivesItsTextToTheClipboard)
{
    field->setSecureTextEntry(true);
    ASSERT_TRUE(field->becomeFirstResponder());
    field->setText(QStringLiteral("s3cret"));
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    recorder->calls.clear();
    // Select All comes first, so that copy and cut have something to take. The clipboard is
    // checked after each key, not just at the end.
    for (const Key &key : { kSelectAll, kCopy, kCut, kShiftRight }) {
        press(window.get(), key);
        EXPECT_EQ(clipboardText(), QStringLiteral("untouched"));
    }
    // The same through the field's own methods, so the rule has to hold there too and not just on
    // the way in from the keyboard.
    field->selectAll();
    field->copy();
    field->cut();
    EXPECT_EQ(clipboardText(), QStringLiteral("untouched"));
    EXPECT_EQ(field->text(), QStringLiteral("s3cret")) << "cut removes nothing it cannot copy";
    // A cut that does nothing does not ask the delegate for a change either.
    EXPECT_TRUE(recorder->calls.isEmpty());
    // All six characters are still selected, and the paste below replaces exactly this range.
    EXPECT_EQ(field->selectionLength(), 6);

    // Pasting into it, and replacing the selection, still work.
    press(window.get(), kPaste);
    EXPECT_EQ(field->text(), QStringLiteral("untouched"));
    EXPECT_EQ(recorder->calls, (QStringList { "change 0,6 'untouched'" }));
}

TEST_F(TextField, PasteIntoAPinFieldGoesThroughTheDelegate)
{
    // A PIN field: secure, centred, digits only and at most four.
    field->setSecureTextEntry(true);
    field->setTextAlignment(UITextAlignmentCenter);
    recorder->digitsOnly = true;
    recorder->maxLength = 4;
    ASSERT_TRUE(field->becomeFirstResponder());
    // The steps build on each other, as the field is not emptied in between. "345" would make 2 +
    // 3 = 5 and is refused whole, not shortened to fit. "3", a line break and "4" are filtered to
    // "34", which makes 2 + 2 = 4 and fits.
    const struct {
        QString pasted;
        QString expectText;
        QString expectCall; // empty: the delegate is not asked
    } steps[] = {
        { "12a4", "", "change 0,0 '12a4'" },
        { "12", "12", "change 0,0 '12'" },
        { "345", "12", "change 2,0 '345'" },
        { "\n", "12", "" },
        { "3\r\n4", "1234", "change 2,0 '34'" },
        { "5", "1234", "change 4,0 '5'" },
    };
    for (const auto &step : steps) {
        // Kept to tell whether the step changed the text, and so whether one event is expected or
        // none.
        const QString before = field->text();
        QGuiApplication::clipboard()->setText(step.pasted);
        recorder->calls.clear();
        events.clear();
        press(window.get(), kPaste);
        EXPECT_EQ(field->text(), step.expectText) << step.pasted.toStdString();
        EXPECT_EQ(
            recorder->calls, step.expectCall.isEmpty() ? QStringList() : QStringList { step.expectCall })
            << step.pasted.toStdString();
        EXPECT_EQ(events.count(QStringLiteral("event changed")), step.expectText == before ? 0 : 1);
    }
    // Ctrl+A and a non-digit paste: refused, the PIN and its selection stay.
    press(window.get(), kSelectAll);
    // Four letters over four selected digits fit the limit (4 - 4 + 4 = 4), so it is the digit
    // rule that refuses them.
    QGuiApplication::clipboard()->setText(QStringLiteral("abcd"));
    press(window.get(), kPaste);
    EXPECT_EQ(field->text(), QStringLiteral("1234"));
    EXPECT_EQ(field->selectionLength(), 4);
}

// The blue caret columns of the field's area in a window image.
std::vector<int> caretColumns(const QImage &image, const QRect &area)
{
    // The columns are counted from the left edge of the area, not of the window, so a caller that
    // needs window coordinates has to add area.left().
    return columnsWhere(image.copy(area), [](QRgb c) { return qBlue(c) > qRed(c) + 80; });
}

TEST_F(TextField, TheCaretIsDrawnWhereItStandsAndAClickMovesIt)
{
    field->setBorderStyle(UITextBorderStyleRoundedRect);
    ASSERT_TRUE(field->becomeFirstResponder());
    field->setText(QStringLiteral("abcdefgh"));
    const QRect area = field->frame().toAlignedRect();
    // With this border the text begins 8 points inside the field, here at 20 + 8 = 28.
    const double textLeft = field->frame().x() + 8;
    // Measured with the field's own font, so the expected place does not depend on which font the
    // machine has.
    const double afterAbc = textLeft + QFontMetricsF(field->font()).horizontalAdvance(QStringLiteral("abc"));

    // Taken before any key is pressed, with the caret still behind the last letter.
    const QImage atEnd = window->grabImage();
    press(window.get(), kHome);
    for (int i = 0; i < 3; ++i)
        press(window.get(), kRight);
    ASSERT_EQ(field->caretPosition(), 3);
    const QImage afterThree = window->grabImage();
    ASSERT_TRUE(TestDriver::screenshot(window.get(), ScreenshotCheck::folder() + "text-field-caret.png"));

    const auto shown = caretColumns(afterThree, area);
    ASSERT_FALSE(shown.empty()) << "the caret is drawn";
    // The column is moved into window coordinates first. The tolerance of 2 leaves room for
    // rounding the text width to whole pixels.
    EXPECT_NEAR(area.left() + shown.front(), afterAbc - 1, 2) << "the caret stands after \"abc\"";
    // A strip 5 pixels wide around the place after "abc". The letters in it are the same in both
    // images, so a difference there comes from the caret.
    const QRect caretRegion(int(afterAbc) - 1, area.top(), 5, area.height());
    EXPECT_NE(afterThree.copy(caretRegion), atEnd.copy(caretRegion)) << "the caret moved away from the end";
    EXPECT_TRUE(caretColumns(atEnd, caretRegion).empty());

    // Selected text is drawn on a selection colour, without a caret.
    press(window.get(), kSelectAll);
    const QImage selected = window->grabImage();
    // The selection colour does not count as caret: its blue of 255 is just 74 above its red of
    // 181, and the caret test asks for more than 80.
    EXPECT_TRUE(caretColumns(selected, area).empty());
    EXPECT_FALSE(columnsWhere(selected.copy(area), [](QRgb c) { return c == qRgb(181, 213, 255); }).empty());

    // A click near the start of the field being edited puts the caret there.
    driver.tapAtPointInView(field.get(), CGPoint(8, 15));
    // The tap was at x = 8 in the field, right where the text begins, so the caret goes before the
    // first letter. The click also drops the selection made above.
    EXPECT_EQ(field->caretPosition(), 0);
    EXPECT_EQ(field->selectionLength(), 0);
}

} // namespace
