// The firewall facts from the system's own COM objects, which any user may read: the categories of
// the connected networks (INetworkListManager) and the firewall's rules (INetFwPolicy2). Wine
// answers these with stubs (no rules, every network Public), so under Wine nothing is known.
#include <windows.h>

#include <netfw.h>
#include <netlistmgr.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <string>

#include "platform/process.h"
#include "text/utf8.h"
#include "tray/firewall.h"

namespace nl::tray {

namespace {

using Microsoft::WRL::ComPtr;

bool running_under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// COM for this thread while it lives; a thread that has it already keeps it as it was.
class ComApartment {
 public:
  ComApartment() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  // RPC_E_CHANGED_MODE: the thread has COM in the other model, which serves as well.
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

// A BSTR freed by scope, read as UTF-8.
class Bstr {
 public:
  Bstr() = default;
  ~Bstr() { ::SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR* out() { return &value_; }
  std::string utf8() const {
    return value_ ? text::wide_to_utf8(std::wstring_view(value_, ::SysStringLen(value_))) : "";
  }

 private:
  BSTR value_ = nullptr;
};

// Environment references ("%ProgramFiles%\...") as the firewall may store them, expanded.
std::string expanded(const std::string& path) {
  const std::wstring wide = text::utf8_to_wide(path);
  const DWORD size = ::ExpandEnvironmentStringsW(wide.c_str(), nullptr, 0);
  if (size == 0) return path;
  std::wstring out(size, L'\0');
  const DWORD written = ::ExpandEnvironmentStringsW(wide.c_str(), out.data(), size);
  if (written == 0 || written > size) return path;
  out.resize(written - 1);
  return text::wide_to_utf8(out);
}

bool read_public_network(bool& public_network) {
  ComPtr<INetworkListManager> manager;
  if (FAILED(::CoCreateInstance(__uuidof(NetworkListManager), nullptr, CLSCTX_ALL,
                                IID_PPV_ARGS(&manager)))) {
    return false;
  }
  ComPtr<IEnumNetworks> networks;
  if (FAILED(manager->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, &networks)) || !networks) {
    return false;
  }
  public_network = false;
  for (;;) {
    ComPtr<INetwork> network;
    ULONG fetched = 0;
    if (networks->Next(1, &network, &fetched) != S_OK || fetched == 0) break;
    NLM_NETWORK_CATEGORY category = NLM_NETWORK_CATEGORY_PRIVATE;
    if (FAILED(network->GetCategory(&category))) return false;
    if (category == NLM_NETWORK_CATEGORY_PUBLIC) public_network = true;
  }
  return true;
}

bool read_rule(INetFwRule* source, FirewallRule& rule) {
  VARIANT_BOOL enabled = VARIANT_FALSE;
  NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_OUT;
  NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
  LONG protocol = 0, profiles = 0;
  Bstr application, ports;
  if (FAILED(source->get_Enabled(&enabled)) || FAILED(source->get_Direction(&direction)) ||
      FAILED(source->get_Action(&action)) || FAILED(source->get_Protocol(&protocol)) ||
      FAILED(source->get_Profiles(&profiles)) ||
      FAILED(source->get_ApplicationName(application.out()))) {
    return false;
  }
  // Rules for protocols without ports fail this call; they cover every port.
  (void)source->get_LocalPorts(ports.out());
  rule.enabled = enabled != VARIANT_FALSE;
  rule.inbound = direction == NET_FW_RULE_DIR_IN;
  rule.allow = action == NET_FW_ACTION_ALLOW;
  rule.application = expanded(application.utf8());
  rule.protocol = static_cast<int>(protocol);
  rule.local_ports = ports.utf8();
  rule.profiles = profiles;
  return true;
}

bool read_rules(std::vector<FirewallRule>& rules) {
  ComPtr<INetFwPolicy2> policy;
  if (FAILED(::CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&policy)))) {
    return false;
  }
  ComPtr<INetFwRules> all;
  ComPtr<IUnknown> start;
  if (FAILED(policy->get_Rules(&all)) || !all || FAILED(all->get__NewEnum(&start)) || !start) {
    return false;
  }
  ComPtr<IEnumVARIANT> each;
  if (FAILED(start.As(&each))) return false;
  for (;;) {
    VARIANT item;
    ::VariantInit(&item);
    ULONG fetched = 0;
    if (each->Next(1, &item, &fetched) != S_OK || fetched == 0) break;
    ComPtr<INetFwRule> source;
    FirewallRule rule;
    const bool read = item.vt == VT_DISPATCH && item.pdispVal != nullptr &&
                      SUCCEEDED(item.pdispVal->QueryInterface(IID_PPV_ARGS(&source))) &&
                      read_rule(source.Get(), rule);
    ::VariantClear(&item);
    if (read) rules.push_back(std::move(rule));
  }
  return true;
}

}  // namespace

FirewallFacts read_firewall_facts() {
  FirewallFacts facts;
  if (running_under_wine()) return facts;
  const ComApartment com;
  if (!com.usable()) return facts;
  auto program = process::executable_path();
  if (!program) return facts;
  facts.program = text::wide_to_utf8(program->wstring());
  if (!read_public_network(facts.public_network) || !read_rules(facts.rules)) return facts;
  facts.known = true;
  return facts;
}

}  // namespace nl::tray
