// The typed binder: one line per command binds a listed name and its keys to a plain function,
//
//   command<&handlers::rooms::join_room>("join_room", "state", "roomId", "participantId", "participantName"),
//
// The name must be one of command_list.inc, checked while compiling; the entry's owner and kind
// are taken from there, so a line states neither. bind_command<&f>(name, owner, kind, keys...)
// binds any name with an owner and kind of its own (tests' tables use it).
//
// Either builds the entry's invoker, which obtains each parameter in declaration order by its C++
// type and then calls the function:
//   - platform::AppHandle: the running application, taken from the sending window (no key);
//   - platform::Window: the window that sent the call (no key);
//   - std::shared_ptr<T>: the managed state T from the shell's registry (its key names it in the
//     error text only; the arguments are not consulted);
//   - a type with a ParamSource<T> (below): what the source obtains from the call (no key), or the
//     source's own error text; the store connection and the data folder are two such sources;
//   - anything else: the JSON argument under its key, read as json_args.h reads that type;
//     std::optional<T> makes the argument optional (absent or null gives no value).
// The first parameter that cannot be obtained rejects the call and the function does not run.
// The function returns core::Result<T>, core::Result<void>, a plain T or nothing; a value is
// serialised to JSON for the reply (nothing gives null) and an error text rejects, unchanged.
//
// Keys are given for JSON arguments and managed states, in parameter order; their number is
// checked at compile time. The entry's state check names the managed states the function takes
// that a registry does not hold, without running anything (a test holds the wiring to it).
// Sources come after the JSON arguments in a body's parameters, so a call
// with a bad argument is refused before a connection is checked out or a folder resolved.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/json.h"
#include "core/result.h"
#include "main/command_list.h"
#include "main/dispatcher.h"
#include "core/json_args.h"
#include "db/pool.h"
#include "platform/command_message.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace app {

// Where the binder gets a parameter of type T that is not a JSON argument. The primary template
// makes T no source; a specialisation makes it one by giving
//
//   static core::Result<T> obtain(platform::CommandMessage& message);
//
// which obtains the value from the call (its window, the application) and takes no key. Its error
// text rejects the call unchanged, and later parameters are not obtained. A specialisation must be
// seen where a body taking T is bound: the ones for types of lower layers are declared here; one
// for a feature's own type goes in a main header that the command table includes.
template <class T>
struct ParamSource {};

// A pooled connection of the process-wide store pool (db::get_connection); fails with the
// connection error exactly as get_connection gives it.
template <>
struct ParamSource<db::PooledConnection> {
    static core::Result<db::PooledConnection> obtain(platform::CommandMessage& message);
};

// The sending application's data folder; fails with "Failed to get app data directory".
template <>
struct ParamSource<platform::DataFolder> {
    static core::Result<platform::DataFolder> obtain(platform::CommandMessage& message);
};

// The shared, non-template steps of reading one JSON argument (command_binder.cpp).
namespace binder {

// "invalid args `{key}` for command `{name}`: {detail}".
std::string argument_error(std::string_view key, std::string_view command, std::string_view detail);

// Finds the argument under `key`. Fails with the whole argument error for a required key that is
// empty or absent; answers null for an optional argument that is absent or null.
core::Result<const core::Json*> find_argument(const platform::CommandMessage& message, std::string_view key,
                                              bool optional);

// The rejection for a managed state that was never registered.
std::string state_missing(std::string_view key, std::string_view command);

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<core::Result<T>> : std::true_type {};

template <class T>
struct IsOptionalValue : std::false_type {};
template <class T>
struct IsOptionalValue<std::optional<T>> : std::true_type {};

template <class P>
using Bare = std::remove_cvref_t<P>;

// A value as JSON; an empty optional is null.
template <class T>
core::Json to_json_value(T&& value) {
    if constexpr (IsOptionalValue<std::remove_cvref_t<T>>::value) {
        if (!value) return core::Json(nullptr);
        return core::Json(std::move(*value));
    } else {
        return core::Json(std::forward<T>(value));
    }
}

template <class P>
inline constexpr bool kIsApp = std::is_same_v<Bare<P>, platform::AppHandle>;
template <class P>
inline constexpr bool kIsWindow = std::is_same_v<Bare<P>, platform::Window>;
template <class P>
inline constexpr bool kIsState = IsSharedPtr<Bare<P>>::value;
template <class P>
inline constexpr bool kIsSourced = requires(platform::CommandMessage& message) {
    { ParamSource<Bare<P>>::obtain(message) } -> std::same_as<core::Result<Bare<P>>>;
};
// Parameters that take a key: JSON arguments and managed states.
template <class P>
inline constexpr bool kIsKeyed = !kIsApp<P> && !kIsWindow<P> && !kIsSourced<P>;

inline constexpr std::size_t kNoKey = static_cast<std::size_t>(-1);

template <class Fn>
struct Signature;
template <class R, class... P>
struct Signature<R (*)(P...)> {
    using Return = R;
    using Params = std::tuple<P...>;
    static constexpr std::size_t kKeyed = (std::size_t{0} + ... + (kIsKeyed<P> ? 1 : 0));
    // For each parameter, the index of its key (kNoKey for the app handle, the window and sources).
    static constexpr std::array<std::size_t, sizeof...(P)> key_slots() {
        std::size_t next = 0;
        return {(kIsKeyed<P> ? next++ : kNoKey)...};
    }
};
template <class R, class... P>
struct Signature<R (*)(P...) noexcept> : Signature<R (*)(P...)> {};

// Obtains one parameter into `slot`; on failure writes the rejection text to `error`.
template <class P>
bool obtain(std::optional<Bare<P>>& slot, platform::CommandMessage& message, std::string_view key,
            std::string& error) {
    using T = Bare<P>;
    static_assert(!std::is_lvalue_reference_v<P> || std::is_const_v<std::remove_reference_t<P>>,
                  "command parameters are taken by value or by const reference");
    if constexpr (kIsApp<P>) {
        slot.emplace(message.window.shell());
    } else if constexpr (kIsWindow<P>) {
        slot.emplace(message.window);
    } else if constexpr (kIsState<P>) {
        T state = message.window.shell().states().template get<typename T::element_type>();
        if (!state) {
            error = state_missing(key, message.name);
            return false;
        }
        slot.emplace(std::move(state));
    } else if constexpr (kIsSourced<P>) {
        core::Result<T> value = ParamSource<T>::obtain(message);
        if (!value) {
            error = std::move(value.error());
            return false;
        }
        slot.emplace(std::move(*value));
    } else {
        const core::Result<const core::Json*> found = find_argument(message, key, core::kIsOptional<T>);
        if (!found) {
            error = found.error();
            return false;
        }
        if constexpr (core::kIsOptional<T>) {
            if (*found == nullptr) {
                slot.emplace();  // an optional argument that is absent or null
                return true;
            }
        }  // a required one is never null here: find_argument has refused it
        core::Result<T> value = core::read_json_value<T>(**found);
        if (!value) {
            error = argument_error(key, message.name, value.error());
            return false;
        }
        slot.emplace(std::move(*value));
    }
    return true;
}

// Turns what a body returned into the reply's value or error text.
template <class R>
core::Result<core::Json> to_reply(R&& outcome) {
    using T = Bare<R>;
    if constexpr (std::is_same_v<T, core::Result<void>>) {
        if (!outcome) return core::fail(std::move(outcome.error()));
        return core::Json(nullptr);
    } else if constexpr (IsResult<T>::value) {
        if (!outcome) return core::fail(std::move(outcome.error()));
        return to_json_value(std::move(*outcome));
    } else {
        return to_json_value(std::forward<R>(outcome));
    }
}

template <auto Body, class... P, std::size_t... I>
core::Result<core::Json> invoke_with(const CommandEntry& entry, platform::CommandMessage& message,
                                     std::index_sequence<I...> /*indices*/) {
    using Sig = Signature<decltype(Body)>;
    [[maybe_unused]] constexpr auto slots = Sig::key_slots();
    [[maybe_unused]] auto key_at = [&entry](std::size_t slot) -> std::string_view {
        return slot < entry.keys.size() ? entry.keys[slot] : std::string_view();
    };
    [[maybe_unused]] std::tuple<std::optional<Bare<P>>...> values;
    [[maybe_unused]] std::string error;
    // && stops at the first parameter that fails; later ones are not read.
    const bool obtained = (obtain<P>(std::get<I>(values), message, key_at(slots[I]), error) && ...);
    if (!obtained) return core::fail(std::move(error));
    if constexpr (std::is_void_v<typename Sig::Return>) {
        std::invoke(Body, std::move(*std::get<I>(values))...);
        return core::Json(nullptr);
    } else {
        return to_reply(std::invoke(Body, std::move(*std::get<I>(values))...));
    }
}

// Notes `key` when P is a managed state that `states` does not hold.
template <class P>
void note_missing_state(const platform::StateRegistry& states, std::string_view key,
                        std::vector<std::string_view>& missing) {
    if constexpr (kIsState<P>) {
        if (!states.template get<typename Bare<P>::element_type>()) missing.push_back(key);
    }
}

template <auto Body, class... P, std::size_t... I>
std::vector<std::string_view> missing_states_with(const CommandEntry& entry, const platform::StateRegistry& states,
                                                  std::index_sequence<I...> /*indices*/) {
    [[maybe_unused]] constexpr auto slots = Signature<decltype(Body)>::key_slots();
    std::vector<std::string_view> missing;
    (note_missing_state<P>(states, slots[I] < entry.keys.size() ? entry.keys[slots[I]] : std::string_view(), missing),
     ...);
    return missing;
}

template <auto Body, class Params>
struct Invoker;
template <auto Body, class... P>
struct Invoker<Body, std::tuple<P...>> {
    static core::Result<core::Json> invoke(const CommandEntry& entry, platform::CommandMessage& message) {
        return invoke_with<Body, P...>(entry, message, std::index_sequence_for<P...>{});
    }
    static std::vector<std::string_view> missing_states(const CommandEntry& entry, const platform::StateRegistry& states) {
        return missing_states_with<Body, P...>(entry, states, std::index_sequence_for<P...>{});
    }
};

}  // namespace binder

namespace binder {

// Never defined as constexpr: naming it in a compile-time lookup is what makes an unlisted name
// fail to compile, with this name in the compiler's message.
const CommandInfo* name_is_not_in_command_list();

}  // namespace binder

// A command name of command_list.inc, found while compiling: a name the list does not hold does
// not compile.
class ListedCommand {
public:
    template <std::size_t N>
    consteval ListedCommand(const char (&name)[N])  // NOLINT(google-explicit-constructor): reads as a name
        : info_(find(std::string_view(name, N - 1))) {}

    const CommandInfo& info() const { return *info_; }

private:
    static consteval const CommandInfo* find(std::string_view name) {
        const CommandInfo* info = find_command_info(name);
        return info != nullptr ? info : binder::name_is_not_in_command_list();
    }

    const CommandInfo* info_;
};

// One entry of a command table with any name, owner and kind. `name` and the keys must outlive
// the table (string literals).
template <auto Body, class... Keys>
    requires(std::is_convertible_v<Keys, std::string_view> && ...)
CommandEntry bind_command(std::string_view name, Owner owner, CommandKind kind, Keys... keys) {
    using Sig = binder::Signature<decltype(Body)>;
    static_assert(sizeof...(Keys) == Sig::kKeyed,
                  "give one key per JSON argument and managed state, in parameter order");
    using Bound = binder::Invoker<Body, typename Sig::Params>;
    return CommandEntry{name, owner, kind, {std::string_view(keys)...}, &Bound::invoke, &Bound::missing_states};
}

// One entry of the product's table: a listed command, with the owner and kind the list gives it.
template <auto Body, class... Keys>
    requires(std::is_convertible_v<Keys, std::string_view> && ...)
CommandEntry command(ListedCommand name, Keys... keys) {
    const CommandInfo& info = name.info();
    return bind_command<Body>(info.name, info.owner, info.kind, keys...);
}

}  // namespace app
