// Unique ids, URL encoding, XPath reads and the shown date texts.
#include "Classes/core/DateUtilities.h"
#include "Classes/core/TextUtilities.h"
#include "Classes/core/XMLUtilities.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <set>
#include <tuple>

namespace
{

// Checks small helpers by calling them with literal input and comparing whole results, so a
// changed separator, case or rounding shows up at once. The cases share no fixture. The currency
// case depends on the process-wide default locale and puts it back at its end. Results that may be
// empty are asserted before they are dereferenced.
TEST(TextUtilities, UrlEncodingEscapesReservedCharacters)
{
    const std::pair<const char *, const char *> cases[] = {
        { "a b+c", "a+b%2Bc" },
        { "Az09-._~", "Az09-._~" },
        { ";/?:@&=+$,[]#!'()*", "%3B%2F%3F%3A%40%26%3D%2B%24%2C%5B%5D%23%21%27%28%29%2A" },
        { "100%", "100%25" },
        { "back\\slash", "back%5Cslash" },
        { "tab\there\n", "tab%09here%0A" },
        { "caf\xc3\xa9", "caf%C3%A9" },
        { "", "" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(TextUtilities::urlEncodeString(QString::fromUtf8(c.first)), QString(c.second)) << c.first;
}

TEST(TextUtilities, UniqueStringsAreUpperCaseAndDistinct)
{
    std::set<QString> seen;
    for (int i = 0; i < 100; ++i) {
        auto s = TextUtilities::createUniqueString();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->size(), 36);
        EXPECT_EQ(*s, s->toUpper());
        seen.insert(*s);
    }
    // The set keeps one copy of equal strings, so a single repeat among the 100 would leave 99
    // here.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(TextUtilities, CurrencyTextsHaveNoFractionalDigits)
{
    // A default-constructed QLocale takes the current default. The loop replaces that default, and
    // a failed EXPECT does not leave the function, so the restore below still runs.
    const QLocale saved;
    const std::tuple<QLocale, double, const char *> cases[] = {
        { QLocale(QLocale::English, QLocale::UnitedStates), 1234.4, "$1,234" },
        { QLocale(QLocale::English, QLocale::UnitedStates), 0.6, "$1" },
        { QLocale(QLocale::German, QLocale::Germany), 1234.0, "1.234\xc2\xa0\xe2\x82\xac" },
    };
    for (const auto &[locale, number, text] : cases) {
        QLocale::setDefault(locale);
        // The text is rounded, not cut off: 1234.4 gives $1,234, while 0.6 gives $1.
        EXPECT_EQ(TextUtilities::numberToCurrencyString(number), QString::fromUtf8(text)) << number;
    }
    QLocale::setDefault(saved);
}

TEST(XMLUtilities, MatchIsExact)
{
    auto e = XmlElement::parse(QByteArray("<response state=\"Success\"><message>Hi</message></response>"));
    EXPECT_TRUE(XMLUtilities::nodeValueMatchesString(*e, "Success", "/response/@state"));
    EXPECT_FALSE(XMLUtilities::nodeValueMatchesString(*e, "success", "/response/@state"));
    // An attribute that is absent must not count as one with an empty value.
    EXPECT_FALSE(XMLUtilities::nodeValueMatchesString(*e, "", "/response/@missing"));
    EXPECT_EQ(XMLUtilities::getStringForFirstNodeForXPath(*e, "//message"), QString("Hi"));
}

TEST(DateUtilities, FriendlyTexts)
{
    const QDateTime date(QDate(2026, 1, 5), QTime(15, 7), Qt::LocalTime);
    EXPECT_EQ(DateUtilities::getFriendlyShortDateString(date), QString("1/5/26"));
    auto full = DateUtilities::getFriendlyDateString(date);
    ASSERT_TRUE(full);
    // 15:07 has to appear as 3:07. What stands between time and date is left open.
    EXPECT_TRUE(full->startsWith("3:07 ")) << full->toStdString();
    EXPECT_TRUE(full->endsWith(" 1/5/26")) << full->toStdString();
    EXPECT_FALSE(DateUtilities::getFriendlyShortDateString(std::nullopt));
}

} // namespace
