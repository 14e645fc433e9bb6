// Keeps PAPPL's DNS-SD printer search from ending the process where no avahi-daemon runs
// (containers, CI): PAPPL then has no avahi client, and avahi's browser asserts on that
// instead of failing. This definition is exported by the executable, so PAPPL's call reaches
// it first; with a client it hands over to avahi's own function.
#include <avahi-client/lookup.h>
#include <dlfcn.h>

extern "C" AvahiServiceBrowser* avahi_service_browser_new(AvahiClient* client, AvahiIfIndex interface,
                                                          AvahiProtocol protocol, const char* type, const char* domain,
                                                          AvahiLookupFlags flags, AvahiServiceBrowserCallback callback,
                                                          void* userdata) {
    using BrowserNew = decltype(&avahi_service_browser_new);
    if (client == nullptr) return nullptr;  // no daemon: the search finds nothing
    static const BrowserNew pReal = reinterpret_cast<BrowserNew>(dlsym(RTLD_NEXT, "avahi_service_browser_new"));
    if (pReal == nullptr) return nullptr;
    return pReal(client, interface, protocol, type, domain, flags, callback, userdata);
}
