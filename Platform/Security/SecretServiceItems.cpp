/*
 * Keeps key store items in the desktop's Secret Service through libsecret, as text attributes plus
 * the secret bytes. Opening connects to the session bus, opens the service through a proxy that
 * refuses prompts, and fails unless there is an unlocked default collection. Loading, creating and
 * removing then go through Handles, which ties searches to one application and store and puts a
 * time limit on the blocking calls. Once a call runs out of time, later ones on the same object
 * fail at once. Failures come back as false, null or no result, with the reason in why.
 */
#include "Platform/Security/SecretServiceItems.h"

#include <chrono>
#include <condition_variable>
#include <libsecret/secret.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace
{

// Qt's headers that define the keyword "signals" stay out of this file: GIO
// has a field of that name.

// Long enough for a keyring that writes its file on every change under a
// loaded machine; short enough that a service that hangs never holds the
// start for long: after the first call that runs out, none is made.
constexpr auto kCallTimeout = std::chrono::seconds(5);

const char *const kApplication = "tavro";
const char *const kRefusedPrompt = "the Secret Service asked for a prompt";

// Stored items are searched by these attribute names and read back from them, so renaming one
// would lose items already kept. The struct starts zeroed, so the entry after the last name is
// null, which ends the list for libsecret.
const SecretSchema *schema()
{
    static const SecretSchema value = [] {
        SecretSchema s {};
        s.name = "org.tavro.KeyStore";
        s.flags = SECRET_SCHEMA_NONE;
        const char *const names[]
            = { "application", "store", "class", "type", "tag", "reference", "generation" };
        int i = 0;
        for (const char *name : names)
            s.attributes[i++] = { name, SECRET_SCHEMA_ATTRIBUTE_STRING };
        return s;
    }();
    return &value;
}

// A GLib reference released at the end of its scope.
struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object) g_object_unref(object);
    }
};
template <typename T> using GPtr = std::unique_ptr<T, GObjectUnref>;

struct ErrorHolder {
    GError *error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    // GLib wants a null error pointer before a call, so an earlier error is freed first.
    GError **out()
    {
        g_clear_error(&error);
        return &error;
    }
    QString text() const { return error ? QString::fromUtf8(error->message) : QStringLiteral("no answer"); }
};

struct Attributes {
    GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    ~Attributes() { g_hash_table_unref(table); }
    // The table owns copies of both strings and frees them. The copy ends at the first zero byte,
    // so binary values must go in as hex.
    void set(const char *name, const QByteArray &value)
    {
        g_hash_table_replace(table, g_strdup(name), g_strdup(value.constData()));
    }
};

struct ItemList {
    GList *items = nullptr;
    ItemList() = default;
    // The list moved from is left null, so its destructor frees nothing and the items are released
    // once.
    ItemList(ItemList &&other) noexcept
        : items(std::exchange(other.items, nullptr))
    {
    }
    ItemList(const ItemList &) = delete;
    ItemList &operator=(const ItemList &) = delete;
    ItemList &operator=(ItemList &&) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Cancels a call that has not finished in time. libsecret's synchronous
// calls run a main loop of their own on the calling thread, so the time
// limit is kept by another thread.
class CallDeadline
{
public:
    CallDeadline()
        : m_cancellable(g_cancellable_new())
        , m_watch([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The wait returns false when the limit passes with the flag still unset; cancelling
            // then makes the blocked call on the other thread return with an error.
            if (!m_done.wait_for(lock, kCallTimeout, [this] { return m_finished; }))
                g_cancellable_cancel(m_cancellable.get());
        })
    {
    }
    // Setting the flag under the lock keeps the wake-up from being lost between the watcher's test
    // and its wait. The notification lets a quick call end without sitting out the limit, and the
    // join keeps the thread from outliving the members it uses.
    ~CallDeadline()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_watch.join();
    }
    GCancellable *cancellable() const { return m_cancellable.get(); }
    bool ranOut() const { return g_cancellable_is_cancelled(m_cancellable.get()); }

private:
    GPtr<GCancellable> m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    // Declared last so that the mutex, the condition and the flag exist before the thread that
    // uses them starts.
    std::thread m_watch;
};

// A Secret Service proxy that answers every prompt the service asks for
// with a refusal, and dismisses it: an unlock dialog that nobody answers
// would hold the calling thread, and the key store must never wait on one.
struct NoPromptService {
    // GObject needs the parent struct first, so that a pointer to this type also serves as a
    // SecretService pointer.
    SecretService parent;
};
struct NoPromptServiceClass {
    SecretServiceClass parent_class;
};

G_DEFINE_TYPE(NoPromptService, no_prompt_service, SECRET_TYPE_SERVICE)

void dismiss(SecretPrompt *prompt)
{
    // There is no callback, so the answer is not waited for and a slow service cannot hold the
    // caller here.
    g_dbus_proxy_call(G_DBUS_PROXY(prompt), "Dismiss", nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000,
        nullptr, nullptr, nullptr);
}

// Null with an error set tells libsecret that the prompt failed, so the call that wanted it ends
// with this text instead of waiting for a user.
GVariant *refusePromptSync(
    SecretService *, SecretPrompt *prompt, GCancellable *, const GVariantType *, GError **error)
{
    dismiss(prompt);
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, kRefusedPrompt);
    return nullptr;
}

void refusePromptAsync(SecretService *self, SecretPrompt *prompt, const GVariantType *,
    GCancellable *cancellable, GAsyncReadyCallback callback, gpointer userData)
{
    dismiss(prompt);
    GTask *task = g_task_new(self, cancellable, callback, userData);
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s", kRefusedPrompt);
    // The task keeps itself alive until its callback has run, so our reference can go right after
    // the error is handed over.
    g_object_unref(task);
}

GVariant *refusePromptFinish(SecretService *, GAsyncResult *result, GError **error)
{
    return static_cast<GVariant *>(g_task_propagate_pointer(G_TASK(result), error));
}

// Both the blocking and the callback path are replaced, so neither can show a dialog. The finish
// function has to go with the async one, because it reads the GTask made there.
void no_prompt_service_class_init(NoPromptServiceClass *klass)
{
    SecretServiceClass *service = SECRET_SERVICE_CLASS(klass);
    service->prompt_sync = refusePromptSync;
    service->prompt_async = refusePromptAsync;
    service->prompt_finish = refusePromptFinish;
}

void no_prompt_service_init(NoPromptService *) { }

QByteArray attribute(GHashTable *attributes, const char *name)
{
    const auto *value = static_cast<const char *>(g_hash_table_lookup(attributes, name));
    return value ? QByteArray(value) : QByteArray();
}

// The item as stored, or no result when its attributes are not the schema's.
std::optional<StoredKeyStoreItem> storedItemOf(SecretItem *item)
{
    GHashTable *attributes = secret_item_get_attributes(item);
    StoredKeyStoreItem stored;
    stored.item.itemClass = QString::fromUtf8(attribute(attributes, "class"));
    stored.item.keyType = QString::fromUtf8(attribute(attributes, "type"));
    stored.item.tag = attribute(attributes, "tag");
    stored.reference = QByteArray::fromHex(attribute(attributes, "reference"));
    bool ok = false;
    stored.generation = attribute(attributes, "generation").toLongLong(&ok);
    g_hash_table_unref(attributes);
    // The reference must decode to 16 bytes, that is 32 hex digits, and the generation must parse
    // as a number; a missing attribute reads as empty and fails here. Class and type are not
    // checked.
    if (!ok || stored.reference.size() != 16 || stored.item.tag.isEmpty()) return std::nullopt;
    SecretValue *value = secret_item_get_secret(item);
    // An item whose secret was not loaded, such as a locked one, has no value to read.
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    stored.item.data = QByteArray(bytes, int(length));
    secret_value_unref(value);
    return stored;
}

} // namespace

struct SecretServiceItems::Handles {
    GPtr<GDBusConnection> connection;
    GPtr<SecretService> service;
    QByteArray storeId;
    bool timedOut = false;

    // Runs one call under a deadline; false (with the reason) when it fails.
    template <typename Call> bool run(Call call, QString *why)
    {
        if (timedOut) {
            *why = QStringLiteral("the Secret Service did not answer in time");
            return false;
        }
        CallDeadline deadline;
        ErrorHolder error;
        // A call that succeeds counts as a success even if the limit passes at the same moment.
        if (call(deadline.cancellable(), error.out())) return true;
        // Nothing else cancels this cancellable, so cancelled means the time ran out. After other
        // errors the next call is still tried.
        timedOut = deadline.ranOut();
        *why = timedOut ? QStringLiteral("the Secret Service did not answer in time") : error.text();
        return false;
    }

    // The base of the searches and of new items: without these two attributes a search could
    // return items of another data folder's store.
    Attributes storeAttributes() const
    {
        Attributes attributes;
        attributes.set("application", kApplication);
        attributes.set("store", storeId.toHex());
        return attributes;
    }

    // The default collection, or no result when there is none or it is locked.
    GPtr<SecretCollection> defaultCollection(QString *why)
    {
        SecretCollection *collection = nullptr;
        if (!run(
                [&](GCancellable *cancellable, GError **error) {
                    collection = secret_collection_for_alias_sync(
                        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, error);
                    // No collection and no error means that the default alias points nowhere. That
                    // counts as a finished call here and gets its own reason below.
                    return collection != nullptr || *error == nullptr;
                },
                why))
            return nullptr;
        GPtr<SecretCollection> held(collection);
        if (!held) {
            *why = QStringLiteral("the Secret Service has no default collection");
            return nullptr;
        }
        // Writing into a locked collection would need a prompt, and prompts are refused.
        if (secret_collection_get_locked(held.get())) {
            *why = QStringLiteral("its default collection is locked");
            return nullptr;
        }
        return held;
    }

    std::optional<ItemList> search(Attributes &attributes, QString *why)
    {
        ItemList found;
        if (!run(
                [&](GCancellable *cancellable, GError **error) {
                    // SECRET_SEARCH_ALL is needed because libsecret otherwise returns one match at
                    // most, and duplicates have to be seen. No unlocking is asked for, so locked
                    // items can be among the results and callers must test for them.
                    found.items = secret_service_search_sync(service.get(), schema(), attributes.table,
                        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable,
                        error);
                    // An empty result is a null list, so success is judged by the error alone.
                    return *error == nullptr;
                },
                why))
            return std::nullopt;
        return found;
    }
};

SecretServiceItems::SecretServiceItems(std::unique_ptr<Handles> handles)
    : m(std::move(handles))
{
}

// Defined here because the unique_ptr needs the complete Handles type to delete it.
SecretServiceItems::~SecretServiceItems() = default;

std::optional<QString> SecretServiceItems::sessionBusAddress()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) return address;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return std::nullopt;
    // With XDG_RUNTIME_DIR set to /run/user/1000 the socket tested is /run/user/1000/bus, and the
    // result is that path after "unix:path=". A missing file or one that is not a socket means no
    // bus.
    const QString socket = runtime + QStringLiteral("/bus");
    struct stat st {
    };
    if (::stat(socket.toLocal8Bit().constData(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    return QStringLiteral("unix:path=") + socket;
}

std::unique_ptr<SecretServiceItems> SecretServiceItems::open(const QByteArray &storeId, QString *why)
{
    // GLib's bus is only asked for where the session has one, so that no
    // bus is ever started for us.
    if (!sessionBusAddress()) {
        *why = QStringLiteral("the session has no bus");
        return nullptr;
    }
    auto handles = std::make_unique<Handles>();
    handles->storeId = storeId;
    if (!handles->run(
            [&](GCancellable *cancellable, GError **error) {
                handles->connection.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, error));
                return handles->connection != nullptr;
            },
            why))
        return nullptr;
    // The service's proxy takes GLib's shared session bus, which by default
    // ends the process when the bus goes away; the key store then only fails
    // its calls.
    g_dbus_connection_set_exit_on_close(handles->connection.get(), FALSE);
    if (!handles->run(
            [&](GCancellable *cancellable, GError **error) {
                // The type passed here is what puts the prompt refusal in place. The session is
                // opened now because secrets are transferred through it.
                handles->service.reset(secret_service_open_sync(
                    no_prompt_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, error));
                return handles->service != nullptr;
            },
            why))
        return nullptr;
    // This is just a test at opening, and the collection is let go again; create fetches it anew
    // and so notices one that was locked since.
    if (!handles->defaultCollection(why)) return nullptr;
    return std::unique_ptr<SecretServiceItems>(new SecretServiceItems(std::move(handles)));
}

// All or nothing: one locked or unreadable item fails the whole load, so the caller never takes
// part of the store for the complete one. An empty store gives an empty vector, not a failure.
std::optional<std::vector<StoredKeyStoreItem>> SecretServiceItems::load(QString *why)
{
    Attributes attributes = m->storeAttributes();
    auto found = m->search(attributes, why);
    if (!found) return std::nullopt;
    std::vector<StoredKeyStoreItem> items;
    for (GList *entry = found->items; entry; entry = entry->next) {
        auto *item = static_cast<SecretItem *>(entry->data);
        if (secret_item_get_locked(item)) {
            *why = QStringLiteral("an item of this data folder is in a locked collection");
            return std::nullopt;
        }
        auto stored = storedItemOf(item);
        if (!stored) {
            *why = QStringLiteral("an item of this data folder cannot be read");
            return std::nullopt;
        }
        items.push_back(*stored);
    }
    return items;
}

// Stores the item, then searches for it by reference and compares, so true means that exactly one
// unlocked item equal to the given one came back.
bool SecretServiceItems::create(const StoredKeyStoreItem &stored, QString *why)
{
    // Attributes are text; a tag that is not (the system's never are) stays out.
    const QByteArray &tag = stored.item.tag;
    // The round trip finds bytes that are not UTF-8: a lone FF decodes to the replacement
    // character and comes back as three other bytes. A zero byte would cut the attribute short.
    if (tag.isEmpty() || tag.contains('\0') || QString::fromUtf8(tag).toUtf8() != tag) {
        *why = QStringLiteral("the item's tag is not text");
        return false;
    }
    GPtr<SecretCollection> collection = m->defaultCollection(why);
    if (!collection) return false;
    Attributes attributes = m->storeAttributes();
    attributes.set("class", stored.item.itemClass.toUtf8());
    attributes.set("type", stored.item.keyType.toUtf8());
    attributes.set("tag", tag);
    attributes.set("reference", stored.reference.toHex());
    attributes.set("generation", QByteArray::number(stored.generation));
    const QByteArray label = QByteArrayLiteral("Tavro key store: ") + tag;
    // The length is passed along, so zero bytes inside the key data are kept.
    SecretValue *value
        = secret_value_new(stored.item.data.constData(), stored.item.data.size(), "application/octet-stream");
    const bool created = m->run(
        [&](GCancellable *cancellable, GError **error) {
            GPtr<SecretItem> item(secret_item_create_sync(collection.get(), schema(), attributes.table,
                label.constData(), value, SECRET_ITEM_CREATE_NONE, cancellable, error));
            return item != nullptr;
        },
        why);
    // Released before the result is looked at, so that both outcomes free it.
    secret_value_unref(value);
    if (!created) return false;

    Attributes byReference = m->storeAttributes();
    byReference.set("reference", stored.reference.toHex());
    auto found = m->search(byReference, why);
    if (!found) return false;
    // The count comes first, so the data of an empty list is never touched. An item that does not
    // parse gives no result, which compares unequal. A class or type cut at a zero byte also shows
    // up here.
    const bool same = g_list_length(found->items) == 1
        && !secret_item_get_locked(SECRET_ITEM(found->items->data))
        && storedItemOf(SECRET_ITEM(found->items->data)) == stored;
    if (same) return true;
    *why = QStringLiteral("the item read back from the Secret Service differs");
    QString ignored;
    // The removal reports into a string of its own, so the caller still gets the reason set above.
    remove(stored.reference, &ignored);
    return false;
}

// Finding nothing counts as removed, so a repeated removal succeeds. Duplicates with the same
// reference are deleted one by one; a failure stops the loop, and those deleted before it stay
// deleted.
bool SecretServiceItems::remove(const QByteArray &reference, QString *why)
{
    Attributes attributes = m->storeAttributes();
    attributes.set("reference", reference.toHex());
    auto found = m->search(attributes, why);
    if (!found) return false;
    for (GList *entry = found->items; entry; entry = entry->next) {
        auto *item = static_cast<SecretItem *>(entry->data);
        if (!m->run([&](GCancellable *cancellable,
                        GError **error) { return bool(secret_item_delete_sync(item, cancellable, error)); },
                why))
            return false;
    }
    return true;
}
