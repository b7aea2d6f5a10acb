#pragma once
// A web request component of the caller's own, made by the running engine:
// for app services that talk HTTPS to servers of their own (the analytics
// kit), so their CA setting never touches the web client's component.
#include <memory>
#include <string>

namespace webrequest {
struct IWebRequest;
}

namespace bridge {

// Started, trusting caFile's CAs besides the system's (certificates and host
// names are always checked; empty: the system's only). Null without a
// started engine or when the component does not start. Dropping the last
// reference stops the component (no request runs after) and releases it.
std::shared_ptr<webrequest::IWebRequest> NewWebRequestComponent(const std::string& caFile);

}  // namespace bridge
