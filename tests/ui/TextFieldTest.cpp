// Text fields as the sign-in, PIN and search screens use them: the delegate
// calls around editing in their order, refused changes, the return key, the
// editing-changed event, secure entry and a field that works while hidden.
#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UITextField.h"
#include "Platform/UI/UIWindow.h"

#include <QPainter>
#include <functional>
#include <gtest/gtest.h>

namespace
{

class Recorder : public UITextFieldDelegate
{
public:
    QStringList calls;
    bool allowBegin = true;
    bool allowEnd = true;
    bool allowReturn = true;
    bool resignOnReturn = false;
    int maxLength = -1; // refuses changes that make the text longer

    bool textFieldShouldBeginEditing(UITextField *) override
    {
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
    bool textFieldShouldChangeCharactersInRangeReplacementString(
        UITextField *field, int location, int length, const QString &text) override
    {
        calls << QStringLiteral("change %1,%2 '%3'").arg(location).arg(length).arg(text);
        return maxLength < 0 || field->text().size() - length + text.size() <= maxLength;
    }
    bool textFieldShouldReturn(UITextField *field) override
    {
        calls << QStringLiteral("shouldReturn");
        if (resignOnReturn) field->resignFirstResponder();
        return allowReturn;
    }
};

struct TextField : ::testing::Test {
    TestDriver driver;
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRect(0, 0, 320, 480));
    std::shared_ptr<UITextField> field = std::make_shared<UITextField>(CGRect(20, 100, 280, 31));
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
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
            QString name = QLatin1String(kind.second);
            field->addHandler([this, name](UIControl *) { events << name; }, kind.first);
        }
    }
    ~TextField() override { field->resignFirstResponder(); }
};

TEST_F(TextField, ATapBeginsEditingAndTypingAsksBeforeEveryChange)
{
    driver.tap(field.get());
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(recorder->calls, (QStringList { "shouldBegin", "didBegin" }));
    EXPECT_EQ(events, (QStringList { "event begin" }));
    driver.tap(field.get());
    EXPECT_EQ(recorder->calls.size(), 2) << "a tap on the field being edited begins nothing";

    recorder->calls.clear();
    events.clear();
    driver.type(QStringLiteral("ab"));
    driver.backspace();
    EXPECT_EQ(field->text(), QStringLiteral("a"));
    EXPECT_EQ(recorder->calls, (QStringList { "change 0,0 'a'", "change 1,0 'b'", "change 1,1 ''" }));
    EXPECT_EQ(events, (QStringList { "event changed", "event changed", "event changed" }));

    // Set from code: no delegate call and no event.
    recorder->calls.clear();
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
    EXPECT_EQ(events.count(QStringLiteral("event changed")), 4);

    // A character outside the basic plane is deleted whole.
    recorder->maxLength = -1;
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
    driver.type(QStringLiteral("x"));
    EXPECT_TRUE(field->text().isEmpty()) << "keys reach only the first responder";

    recorder->allowBegin = true;
    ASSERT_TRUE(field->becomeFirstResponder());
    auto other = std::make_shared<UITextField>(CGRect(20, 200, 280, 31));
    window->addSubview(other);
    recorder->calls.clear();
    events.clear();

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
    EXPECT_EQ(events, (QStringList { "event end" }));
    driver.type(QStringLiteral("y"));
    EXPECT_EQ(other->text(), QStringLiteral("y"));
    EXPECT_TRUE(field->text().isEmpty());
    other->resignFirstResponder();
}

TEST_F(TextField, TheReturnKeyAsksTheDelegateAndEndsEditingOnlyWhereAsked)
{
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
        auto f = std::make_shared<UITextField>(CGRect(20, 100, 280, 31));
        window->addSubview(f);
        f->setDelegate(recorder);
        int exits = 0;
        if (c.exitAction)
            f->addHandler([&exits](UIControl *) { ++exits; }, UIControlEventEditingDidEndOnExit);
        ASSERT_TRUE(f->becomeFirstResponder());
        recorder->allowReturn = c.allow;
        recorder->resignOnReturn = c.resignInDelegate;
        recorder->calls.clear();
        driver.pressReturn();
        EXPECT_EQ(recorder->calls, c.calls) << c.what;
        EXPECT_EQ(f->isFirstResponder(), c.stillEditing) << c.what;
        EXPECT_EQ(exits, c.exitAction && c.allow ? 1 : 0) << c.what;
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

    field->setHidden(false);
    QImage drawn(280, 31, QImage::Format_ARGB32);
    drawn.fill(Qt::white);
    {
        QPainter painter(&drawn);
        field->drawContent(painter, field->bounds());
    }
    QImage plain = drawn;
    plain.fill(Qt::white);
    field->setSecureTextEntry(false);
    {
        QPainter painter(&plain);
        field->drawContent(painter, field->bounds());
    }
    EXPECT_NE(drawn, plain) << "the secure field draws dots, not the digits";
}

// The columns of a drawn field that hold a pixel of the given kind.
std::vector<int> columnsWhere(const QImage &image, const std::function<bool(QRgb)> &kind)
{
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
        const UITextAlignment alignment = UITextAlignmentCenter;
        field->setTextAlignment(alignment);
        field->setPlaceholder(QString::fromLatin1(placeholder));
        ASSERT_TRUE(field->becomeFirstResponder());
        QImage drawn(280, 31, QImage::Format_RGB32);
        drawn.fill(Qt::white);
        {
            QPainter painter(&drawn);
            field->drawContent(painter, field->bounds());
        }
        // The caret is the field's only blue; the placeholder is grey.
        const auto caret = columnsWhere(drawn, [](QRgb c) { return qBlue(c) > qRed(c) + 80; });
        const auto grey = columnsWhere(drawn, [](QRgb c) {
            return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qRed(c) < 235 && qRed(c) > 100;
        });
        ASSERT_FALSE(caret.empty()) << placeholder;
        ASSERT_FALSE(grey.empty()) << placeholder;
        const bool apart = caret.back() < grey.front() || caret.front() > grey.back();
        EXPECT_TRUE(apart) << placeholder << ": caret " << caret.front() << "-" << caret.back()
                           << ", placeholder " << grey.front() << "-" << grey.back();
        field->resignFirstResponder();
    }
}

TEST_F(TextField, ADisabledFieldNeitherBeginsNorTakesKeys)
{
    field->setEnabled(false);
    driver.tap(field.get());
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_TRUE(recorder->calls.isEmpty());
    field->setEnabled(true);
    ASSERT_TRUE(field->becomeFirstResponder());
    field->setEnabled(false);
    driver.type(QStringLiteral("z"));
    EXPECT_TRUE(field->text().isEmpty());
}

} // namespace
