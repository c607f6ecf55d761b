// Call stacks for the failure log: where an exception was thrown, or where the program is now.
#include "app/call_stack.h"

#include <QFileInfo>
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#if __has_include(<execinfo.h>) && __has_include(<dlfcn.h>) && __has_include(<cxxabi.h>)
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#define KESTRUNE_HAVE_CALL_STACKS 1
#endif

#ifdef KESTRUNE_WRAP_CXA_THROW
// The linker redirects every throw and every end of a catch block of the programs' own code to
// these wrappers (--wrap); the real functions are reached under the names the linker gives them.
extern "C" {
[[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*));
void __real___cxa_end_catch();
[[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*));
void __wrap___cxa_end_catch();
}
#endif

namespace kestrune {

namespace {

#ifdef KESTRUNE_HAVE_CALL_STACKS

constexpr int MAX_FRAMES = 64;

QString demangled(const char* symbol) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? QString::fromUtf8(name.get()) : QString::fromUtf8(symbol);
}

// What the dynamic linker knows of the code at a return address. A call that is the last
// instruction of its function returns just past that function's end, into the next one; the
// byte before the return address is still inside the caller.
bool look_up(void* frame, Dl_info& info) {
    return ::dladdr(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(frame) - 1), &info) !=
           0;
}

// One line per return address below the frame of `own_function` (which, with whatever a
// sanitizer put above it, is only how the stack was taken): function and offset when the
// symbol is exported, else module and offset, which a symboliser can still resolve.
QString describe_frames(void* const* frames, int count, std::uintptr_t own_function) {
    int first = 0;
    for (int i = 0; i < count; ++i) {
        Dl_info info{};
        if (look_up(frames[i], info) &&
            reinterpret_cast<std::uintptr_t>(info.dli_saddr) == own_function) {
            first = i + 1;
            break;
        }
    }
    QStringList lines;
    for (int i = first; i < count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        Dl_info info{};
        QString where = QStringLiteral("0x%1").arg(address, 0, 16);
        QString module;
        if (look_up(frames[i], info)) {
            if (info.dli_fname != nullptr) {
                module = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName();
            }
            if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
                where = QStringLiteral("%1+0x%2")
                            .arg(demangled(info.dli_sname))
                            .arg(address - reinterpret_cast<std::uintptr_t>(info.dli_saddr), 0, 16);
            } else if (info.dli_fbase != nullptr) {
                where = QStringLiteral("%1+0x%2").arg(module).arg(
                    address - reinterpret_cast<std::uintptr_t>(info.dli_fbase), 0, 16);
            }
        }
        const int number = i - first;
        lines.append(module.isEmpty()
                         ? QStringLiteral("  #%1 %2").arg(number).arg(where)
                         : QStringLiteral("  #%1 %2 (%3)").arg(number).arg(where, module));
    }
    return lines.join(u'\n');
}

#endif

#ifdef KESTRUNE_WRAP_CXA_THROW

// The last throw of this thread: raw addresses only, so that a throw stays cheap on the error
// paths that throw in normal use; names are looked up only when a failure is reported.
struct ThrowRecord {
    const void* object = nullptr;
    const std::type_info* type = nullptr;
    void* frames[MAX_FRAMES]{};
    int count = 0;
};

thread_local ThrowRecord last_throw;

#endif

}  // namespace

QString throw_site_call_stack([[maybe_unused]] const void* object) {
#ifdef KESTRUNE_WRAP_CXA_THROW
    const ThrowRecord& record = last_throw;
    const std::type_info* handled = abi::__cxa_current_exception_type();
    // A record of another exception of the same type must not pass for this one.
    if (handled == nullptr || record.type == nullptr || *handled != *record.type ||
        (object != nullptr && object != record.object)) {
        return {};
    }
    return describe_frames(record.frames, record.count,
                           reinterpret_cast<std::uintptr_t>(&__wrap___cxa_throw));
#else
    return {};
#endif
}

QString current_call_stack() {
#ifdef KESTRUNE_HAVE_CALL_STACKS
    void* frames[MAX_FRAMES];
    const int count = ::backtrace(frames, MAX_FRAMES);
    return describe_frames(frames, count, reinterpret_cast<std::uintptr_t>(&current_call_stack));
#else
    return QStringLiteral("  (no call stack on this platform)");
#endif
}

}  // namespace kestrune

#ifdef KESTRUNE_WRAP_CXA_THROW

[[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
    kestrune::ThrowRecord& record = kestrune::last_throw;
    record.count = ::backtrace(record.frames, kestrune::MAX_FRAMES);
    record.object = object;
    record.type = type;
    __real___cxa_throw(object, type, destroy);
}

void __wrap___cxa_end_catch() {
    // A handler that finished with nothing in flight is done with the last throw: forgetting it
    // keeps a later exception at the same address from borrowing its stack. A handler left by a
    // rethrow keeps it for whoever catches next.
    if (std::uncaught_exceptions() == 0) {
        kestrune::last_throw.type = nullptr;
    }
    __real___cxa_end_catch();
}

#endif
