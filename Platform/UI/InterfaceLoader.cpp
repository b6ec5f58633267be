/*
 * Turns an XML interface description into connected live objects. The text is first parsed
 * completely into plain structs, so a malformed file creates no objects. Then the objects are
 * built depth first, outlets and actions are connected by id, and finally every built object is
 * told to awake. Connecting waits until all objects exist, so a reference may point forward or
 * form a cycle. Two process-wide tables hold the interfaces registered in memory and the number of
 * loads per name.
 */
#include "InterfaceLoader.h"

#include "Platform/Foundation/Log.h"
#include "UIClassRegistry.h"
#include "UIControl.h"

#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

namespace
{

// One object element as plain text values, with its nested objects held by value. Nothing is
// checked against real classes until build runs.
struct Parsed {
    QString className;
    QString base;
    QString id;
    // Attributes of the element come first, then its property children, in file order. Duplicates
    // are kept, and build applies each of them.
    std::vector<std::pair<QString, QString>> properties;
    std::vector<std::pair<QString, QString>> outlets; // name, ref
    struct Action {
        QString event, target, selector;
    };
    std::vector<Action> actions;
    std::vector<Parsed> children;
    qint64 line = 0;
};

struct Document {
    std::vector<Parsed> objects;
    // Kept apart because the owner is not made from the file; the caller of the load supplies it.
    std::vector<std::pair<QString, QString>> ownerOutlets;
};

// The table is created on first use, so it is ready even for a call made during static
// initialisation.
QHash<QString, int> &loadCounts()
{
    static QHash<QString, int> counts;
    return counts;
}

// An entry here is used in place of the resource file of the same name.
QHash<QString, QByteArray> &memoryFiles()
{
    static QHash<QString, QByteArray> files;
    return files;
}

// The name is pasted into a resource path, so it must be a single plain component: "Login" passes,
// while "a/b", "../Login" and an empty name do not.
bool validName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QLatin1String(".."));
}

// Gives 0 for an unknown name, which loadFromData reports as a bad action. Matching is
// case-sensitive, and one action names one event.
unsigned eventNamed(const QString &name)
{
    static const QHash<QString, unsigned> events = {
        { QStringLiteral("touchDown"), UIControlEventTouchDown },
        { QStringLiteral("touchDownRepeat"), UIControlEventTouchDownRepeat },
        { QStringLiteral("touchDragInside"), UIControlEventTouchDragInside },
        { QStringLiteral("touchDragOutside"), UIControlEventTouchDragOutside },
        { QStringLiteral("touchUpInside"), UIControlEventTouchUpInside },
        { QStringLiteral("touchUpOutside"), UIControlEventTouchUpOutside },
        { QStringLiteral("touchCancel"), UIControlEventTouchCancel },
        { QStringLiteral("valueChanged"), UIControlEventValueChanged },
        { QStringLiteral("editingDidBegin"), UIControlEventEditingDidBegin },
        { QStringLiteral("editingChanged"), UIControlEventEditingChanged },
        { QStringLiteral("editingDidEnd"), UIControlEventEditingDidEnd },
        { QStringLiteral("editingDidEndOnExit"), UIControlEventEditingDidEndOnExit },
    };
    return events.value(name, 0);
}

// Depth and count limits keep a broken file from exhausting the stack or memory.
constexpr int kMaxDepth = 64;
constexpr int kMaxObjects = 5000;

// Expects the reader on an object's start tag and, on success, leaves it on the matching end tag.
// Failures are raised on the reader itself, so every enclosing call stops too and parse finds the
// message there.
bool parseObject(QXmlStreamReader &xml, Parsed &out, int depth, int &count)
{
    // Top-level objects have depth 0, so 65 nested levels are accepted. The count is shared by the
    // whole file: object 5000 passes and the next one fails.
    if (depth > kMaxDepth || ++count > kMaxObjects) {
        xml.raiseError(QStringLiteral("interface file too deep or too large"));
        return false;
    }
    out.line = xml.lineNumber();
    // Anything other than class, base or id is treated as a property, so a frame can be written as
    // an attribute or as a property element.
    for (const QXmlStreamAttribute &attribute : xml.attributes()) {
        QString name = attribute.name().toString();
        if (name == QLatin1String("class"))
            out.className = attribute.value().toString();
        else if (name == QLatin1String("base"))
            out.base = attribute.value().toString();
        else if (name == QLatin1String("id"))
            out.id = attribute.value().toString();
        else
            out.properties.emplace_back(name, attribute.value().toString());
    }
    // Ends at this object's own end tag, provided that each branch consumes its child element
    // completely. A branch that left one open would make the loop take the child's end tag for the
    // object's and stop early.
    while (xml.readNextStartElement()) {
        QStringRef tag = xml.name();
        if (tag == QLatin1String("object")) {
            Parsed child;
            if (!parseObject(xml, child, depth + 1, count)) return false;
            out.children.push_back(std::move(child));
        } else if (tag == QLatin1String("property")) {
            // The name has to be taken before readElementText, which moves the reader off the
            // start tag that holds the attributes.
            QString name = xml.attributes().value(QLatin1String("name")).toString();
            out.properties.emplace_back(name, xml.readElementText());
        } else if (tag == QLatin1String("outlet")) {
            out.outlets.emplace_back(xml.attributes().value(QLatin1String("name")).toString(),
                xml.attributes().value(QLatin1String("ref")).toString());
            xml.skipCurrentElement();
        } else if (tag == QLatin1String("action")) {
            out.actions.push_back({ xml.attributes().value(QLatin1String("event")).toString(),
                xml.attributes().value(QLatin1String("target")).toString(),
                xml.attributes().value(QLatin1String("selector")).toString() });
            xml.skipCurrentElement();
        } else {
            xml.raiseError(QStringLiteral("unknown element %1").arg(tag.toString()));
            return false;
        }
    }
    // The class is required even when a base is given.
    if (out.className.isEmpty()) {
        xml.raiseError(QStringLiteral("object without a class"));
        return false;
    }
    // The loop above also ends on malformed XML, so reaching this point does not by itself mean
    // success.
    return !xml.hasError();
}

// Gives the whole document or nothing; objects read before an error are discarded.
std::optional<Document> parse(const QByteArray &data, QString *error)
{
    QXmlStreamReader xml(data);
    Document document;
    int count = 0;
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("interface")) {
        if (error) *error = QStringLiteral("not an interface file");
        return std::nullopt;
    }
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("object")) {
            Parsed object;
            // The reader already carries the error here, so leaving the loop is enough for the
            // check at the end to report it.
            if (!parseObject(xml, object, 0, count)) break;
            document.objects.push_back(std::move(object));
        } else if (xml.name() == QLatin1String("owner")) {
            // An error raised inside also ends the outer loop, because a reader in error finds no
            // further elements.
            while (xml.readNextStartElement()) {
                if (xml.name() != QLatin1String("outlet")) {
                    xml.raiseError(QStringLiteral("only outlets belong to the owner"));
                    break;
                }
                document.ownerOutlets.emplace_back(xml.attributes().value(QLatin1String("name")).toString(),
                    xml.attributes().value(QLatin1String("ref")).toString());
                xml.skipCurrentElement();
            }
        } else {
            xml.raiseError(QStringLiteral("unknown element %1").arg(xml.name().toString()));
        }
    }
    if (xml.hasError()) {
        // The line is where the reader stopped. An object without a class is noticed at its end
        // tag, so that is the line reported.
        if (error) *error = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
        return std::nullopt;
    }
    return document;
}

// Keeps the object alive until the load ends, even if its parent refuses it. The pointer borrows
// from the Document, whose vectors must not change while this is in use.
struct Built {
    std::shared_ptr<UIObject> object;
    const Parsed *parsed;
};

// Creates one object and then its children, recording each in build order, parents before
// children. A null result drops the whole subtree, since the children are never visited. The
// recursion needs no limit of its own because parseObject has already bounded the depth.
std::shared_ptr<UIObject> build(
    const Parsed &parsed, std::vector<Built> &all, QHash<QString, std::shared_ptr<UIObject>> &ids)
{
    auto object = UIClassRegistry::create(parsed.className);
    if (!object && !parsed.base.isEmpty()) {
        Log::line(QStringLiteral("Unknown class %1 in interface file, using %2")
                      .arg(parsed.className, parsed.base));
        object = UIClassRegistry::create(parsed.base);
    }
    if (!object) {
        Log::line(QStringLiteral("Unknown class %1 in interface file").arg(parsed.className));
        return nullptr;
    }
    // The frame first, so that later sizes and children see it.
    for (const auto &property : parsed.properties)
        if (property.first == QLatin1String("frame")) object->setValueForKey(property.first, property.second);
    // A property that is not accepted is logged, and the load goes on.
    for (const auto &property : parsed.properties)
        if (property.first != QLatin1String("frame")
            && !object->setValueForKey(property.first, property.second))
            Log::line(QStringLiteral("Interface file: %1 has no property %2")
                          .arg(parsed.className, property.first));
    all.push_back(Built { object, &parsed });
    // If an id occurs twice, the object built later replaces the earlier one for all references,
    // even those from elements that precede it.
    if (!parsed.id.isEmpty()) ids.insert(parsed.id, object);
    for (const Parsed &childParsed : parsed.children) {
        // The child's own subtree is finished before the child is attached, so a parent receives
        // it with its properties set and its children in place. A refused child still gets its
        // outlets and its awake call.
        auto child = build(childParsed, all, ids);
        if (child && !object->addNibChild(child))
            Log::line(QStringLiteral("Interface file: %1 cannot hold a %2")
                          .arg(parsed.className, childParsed.className));
    }
    return object;
}

} // namespace

std::optional<InterfaceLoader::Objects> InterfaceLoader::loadFromData(
    const QByteArray &data, UIObject *owner, QString *error)
{
    auto document = parse(data, error);
    if (!document) return std::nullopt;
    std::vector<Built> all;
    QHash<QString, std::shared_ptr<UIObject>> ids;
    Objects top;
    for (const Parsed &parsed : document->objects)
        if (auto object = build(parsed, all, ids)) top.push_back(object);
    // Connections need shared ownership. Without an owner, or with one not held by a shared_ptr,
    // this is null, and so is every "owner" reference.
    std::shared_ptr<UIObject> ownerShared = owner ? owner->weak_from_this().lock() : nullptr;
    // The word "owner" is reserved and hides any object with that id. An id that was not built
    // gives null.
    auto resolve = [&](const QString &ref) -> std::shared_ptr<UIObject> {
        if (ref == QLatin1String("owner")) return ownerShared;
        return ids.value(ref);
    };
    // Without an owner these outlets are skipped and nothing is logged.
    for (const auto &outlet : document->ownerOutlets)
        if (owner && !owner->setOutlet(outlet.first, resolve(outlet.second)))
            Log::line(QStringLiteral("Interface file: the owner has no outlet %1 for %2")
                          .arg(outlet.first, outlet.second));
    for (const Built &built : all) {
        for (const auto &outlet : built.parsed->outlets)
            if (!built.object->setOutlet(outlet.first, resolve(outlet.second)))
                Log::line(QStringLiteral("Interface file: %1 has no outlet %2")
                              .arg(built.parsed->className, outlet.first));
        // Only controls can send actions; for other objects this is null, and each of their
        // actions is logged and skipped.
        auto control = std::dynamic_pointer_cast<UIControl>(built.object);
        for (const auto &action : built.parsed->actions) {
            unsigned event = eventNamed(action.event);
            if (!control || event == 0) {
                Log::line(QStringLiteral("Interface file: bad action %1 on %2")
                              .arg(action.selector, built.parsed->className));
                continue;
            }
            // "firstResponder" sends along the responder chain; a target is held without ownership.
            auto target = action.target == QLatin1String("firstResponder") ? nullptr : resolve(action.target);
            control->addTarget(target, action.selector, event);
        }
    }
    // Runs in a loop of its own so that an object waking up finds the outlets and actions of all
    // others already processed. Parents wake before their children, and the owner is not woken
    // here.
    for (const Built &built : all)
        built.object->awakeFromNib();
    // Holds only the top-level objects, without those that could not be created: if the second of
    // three has an unknown class, the result has two entries. A file with no objects gives an
    // empty list, not a failure.
    return top;
}

// An unacceptable name or a missing file gives no result and no log line; a parse error is logged
// with the interface's name.
std::optional<InterfaceLoader::Objects> InterfaceLoader::loadNibNamed(const QString &name, UIObject *owner)
{
    if (!validName(name)) return std::nullopt;
    QByteArray data;
    if (memoryFiles().contains(name)) {
        data = memoryFiles().value(name);
    } else {
        QFile file(QStringLiteral(":/Interfaces/%1.xml").arg(name));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        data = file.readAll();
    }
    // Counted once the data is found and before it is parsed, so a load that fails in parsing
    // counts too. Direct calls to loadFromData are not counted.
    loadCounts()[name] += 1;
    QString error;
    auto objects = loadFromData(data, owner, &error);
    if (!objects) Log::line(QStringLiteral("Interface file %1: %2").arg(name, error));
    return objects;
}

// Looks in the same two places as loadNibNamed. It does not open or parse the file, so a true
// result does not promise that loading succeeds.
bool InterfaceLoader::exists(const QString &name)
{
    return validName(name)
        && (memoryFiles().contains(name) || QFile::exists(QStringLiteral(":/Interfaces/%1.xml").arg(name)));
}

int InterfaceLoader::loadCount(const QString &name)
{
    // Reading with a default adds no entry for a name that was never loaded.
    return loadCounts().value(name, 0);
}

void InterfaceLoader::registerInterface(const QString &name, const QByteArray &xml)
{
    // Replaces earlier data under the same name for later loads; objects already built and the
    // load count are unaffected. The XML is not parsed until it is loaded.
    memoryFiles().insert(name, xml);
}
