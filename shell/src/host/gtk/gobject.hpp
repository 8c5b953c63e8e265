// Owners for GLib and GObject values, so no reference is dropped or released by hand.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace tansy::gtk {

// Holds one strong reference to a GObject.
template <typename T>
class GObjectPtr {
  public:
    GObjectPtr() = default;

    // Takes over a reference the caller already owns (from a *_new function, say).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Adds a reference of its own; a floating reference is sunk.
    static GObjectPtr retain(T* object) {
        if (object) g_object_ref_sink(object);
        return GObjectPtr(object);
    }

    GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    ~GObjectPtr() { reset(); }

    void reset() {
        if (m_object) g_object_unref(std::exchange(m_object, nullptr));
    }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

  private:
    explicit GObjectPtr(T* object) : m_object(object) {}
    T* m_object = nullptr;
};

template <auto Free>
struct FreeWith {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};

using GCharPtr = std::unique_ptr<gchar, FreeWith<g_free>>;
using GErrorPtr = std::unique_ptr<GError, FreeWith<g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, FreeWith<g_bytes_unref>>;

// Connects a signal to a captureless callback with `data` as its user data. The connection is
// kept by the instance; callers disconnect by data when `data` dies first.
template <typename Callback>
gulong connect(gpointer instance, const char* signal, Callback callback, gpointer data) {
    return g_signal_connect(instance, signal, G_CALLBACK(+callback), data);
}

}  // namespace tansy::gtk
