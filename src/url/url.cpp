#include "url/url.h"

#include <cstddef>

#include "text/case.h"
#include "text/utf8.h"
#include "url/percent_encode.h"

namespace nl::url {
namespace {

constexpr int kEof = -1;

enum class State {
  kSchemeStart,
  kScheme,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kPathStart,
  kPath,
  kQuery,
  kFragment,
};

bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
// "." or "%2e", ASCII case-insensitively.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || text::equals_ignoring_ascii_case(s, "%2e");
}

// "..", ".%2e", "%2e." or "%2e%2e", ASCII case-insensitively.
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || text::equals_ignoring_ascii_case(s, ".%2e") ||
         text::equals_ignoring_ascii_case(s, "%2e.") ||
         text::equals_ignoring_ascii_case(s, "%2e%2e");
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

// Port state, step 2.1: the digits as a number, failing above 2^16 - 1. Long inputs stay linear.
std::optional<std::uint16_t> port_from_digits(std::string_view digits) {
  std::uint32_t value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Basic URL parser, steps 1-3: strip leading and trailing C0 control or space, remove all ASCII tab
// or newline. Invalid UTF-8 becomes U+FFFD first, as for any scalar-value string.
std::string clean_input(std::string_view raw) {
  std::string sanitized;
  if (!text::is_valid_utf8(raw)) {
    sanitized = text::sanitize_utf8(raw);
    raw = sanitized;
  }
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!raw.empty() && is_c0_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_or_space(raw.back())) raw.remove_suffix(1);
  std::string out;
  out.reserve(raw.size());
  for (const char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

Error error(std::string_view text) {
  return make_error(std::string(text));
}

}  // namespace

// The basic URL parser's state machine (URL Standard 4.4) for a special URL with no base and no
// state override. The input is walked once; `pointer` only ever moves back over text the current
// state buffered.
class Parser {
 public:
  explicit Parser(std::string input) : input_(std::move(input)) {}

  Result<Url> run() {
    const auto size = static_cast<std::ptrdiff_t>(input_.size());
    for (pointer_ = 0; pointer_ <= size; ++pointer_) {
      const int c = pointer_ < size ? static_cast<unsigned char>(input_[pointer_]) : kEof;
      if (auto failure = step(c)) return *failure;
    }
    return std::move(url_);
  }

 private:
  // One run of the state machine on code point (here: byte) c; a value means failure.
  std::optional<Error> step(int c) {
    switch (state_) {
      case State::kSchemeStart:
        // Scheme start state: an ASCII alpha starts the scheme; anything else is the no scheme
        // state, which fails without a base.
        if (!is_ascii_alpha(c)) return error(kErrorNoBase);
        buffer_ += text::ascii_lowercase(static_cast<char>(c));
        state_ = State::kScheme;
        return std::nullopt;
      case State::kScheme:
        return scheme_state(c);
      case State::kSpecialAuthoritySlashes:
        // Special authority slashes state: "//" is skipped, otherwise the ignore-slashes state
        // reads it.
        if (c == '/' && peek() == '/') {
          ++pointer_;
        } else {
          --pointer_;
        }
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        return std::nullopt;
      case State::kSpecialAuthorityIgnoreSlashes:
        // Special authority ignore slashes state: any run of '/' and '\' is skipped.
        if (c != '/' && c != '\\') {
          state_ = State::kAuthority;
          --pointer_;
        }
        return std::nullopt;
      case State::kAuthority:
        return authority_state(c);
      case State::kHost:
        return host_state(c);
      case State::kPort:
        return port_state(c);
      case State::kPathStart:
        // Path start state, special URL: a '/' or '\' is the path's first separator.
        state_ = State::kPath;
        if (c != '/' && c != '\\') --pointer_;
        return std::nullopt;
      case State::kPath:
        path_state(c);
        return std::nullopt;
      case State::kQuery:
        // Query state: the special-query percent-encode set; '#' starts the fragment.
        if (c == '#') {
          url_.fragment_.emplace();
          state_ = State::kFragment;
        } else if (c != kEof) {
          append_percent_encoded(*url_.query_, current_byte(), EncodeSet::kSpecialQuery);
        }
        return std::nullopt;
      case State::kFragment:
        // Fragment state: every code point, encoded with the fragment percent-encode set.
        if (c != kEof)
          append_percent_encoded(*url_.fragment_, current_byte(), EncodeSet::kFragment);
        return std::nullopt;
    }
    return std::nullopt;
  }

  std::optional<Error> scheme_state(int c) {
    // Scheme state, step 1: ASCII alphanumeric, '+', '-' and '.' continue the scheme.
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += text::ascii_lowercase(static_cast<char>(c));
      return std::nullopt;
    }
    // Step 3: no ':' means no scheme, which fails without a base.
    if (c != ':') return error(kErrorNoBase);
    // Step 2: only the special schemes http and https are handled here.
    if (buffer_ != "http" && buffer_ != "https") return error(kErrorUnsupportedScheme);
    url_.scheme_ = std::move(buffer_);
    buffer_.clear();
    // Step 2.8: a special URL without a base continues in the special authority slashes state.
    state_ = State::kSpecialAuthoritySlashes;
    return std::nullopt;
  }

  std::optional<Error> authority_state(int c) {
    if (c == '@') {
      // Step 1: the buffer so far is userinfo; an earlier '@' becomes "%40" and the first ':'
      // splits username from password.
      std::string& first_target = password_token_seen_ ? url_.password_ : url_.username_;
      if (at_sign_seen_) first_target += "%40";
      at_sign_seen_ = true;
      for (const char b : buffer_) {
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        std::string& target = password_token_seen_ ? url_.password_ : url_.username_;
        append_percent_encoded(target, std::string_view(&b, 1), EncodeSet::kUserinfo);
      }
      buffer_.clear();
      return std::nullopt;
    }
    if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
      // Step 2: userinfo followed by nothing is a missing host; otherwise re-read the buffer as the
      // host.
      if (at_sign_seen_ && buffer_.empty()) return error(kErrorEmptyHost);
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::kHost;
      return std::nullopt;
    }
    buffer_ += static_cast<char>(c);
    return std::nullopt;
  }

  std::optional<Error> host_state(int c) {
    if (c == ':' && !inside_brackets_) {
      // Step 2: a ':' outside brackets ends the host and starts the port.
      if (buffer_.empty()) return error(kErrorEmptyHost);
      if (auto failure = set_host()) return failure;
      state_ = State::kPort;
      return std::nullopt;
    }
    if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
      // Step 3: the host ends; a special URL needs a non-empty one.
      --pointer_;
      if (buffer_.empty()) return error(kErrorEmptyHost);
      if (auto failure = set_host()) return failure;
      state_ = State::kPathStart;
      return std::nullopt;
    }
    // Step 4: brackets are tracked so that an IPv6 address's ':' does not start the port.
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(c);
    return std::nullopt;
  }

  std::optional<Error> set_host() {
    auto host = parse_host(buffer_);
    if (!host) return host.error();
    url_.host_ = std::move(host.value());
    buffer_.clear();
    return std::nullopt;
  }

  std::optional<Error> port_state(int c) {
    // Step 1: digits are collected.
    if (is_ascii_digit(c)) {
      buffer_ += static_cast<char>(c);
      return std::nullopt;
    }
    // Step 3: anything but the end of the authority is an invalid port.
    if (c != kEof && c != '/' && c != '?' && c != '#' && c != '\\') return error(kErrorInvalidPort);
    // Step 2: the port, if any digits were given; the scheme's default port is stored as no port.
    if (!buffer_.empty()) {
      const auto port = port_from_digits(buffer_);
      if (!port) return error(kErrorInvalidPort);
      url_.port_ = port == default_port(url_.scheme_) ? std::nullopt : port;
      buffer_.clear();
    }
    state_ = State::kPathStart;
    --pointer_;
    return std::nullopt;
  }

  void path_state(int c) {
    if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
      const bool separator = c == '/' || c == '\\';
      if (is_double_dot_segment(buffer_)) {
        // Step 1.2: ".." removes the last segment; at the end it leaves an empty last segment.
        shorten_path();
        if (!separator) url_.path_ += '/';
      } else if (is_single_dot_segment(buffer_)) {
        // Step 1.3: "." adds nothing, except an empty last segment at the end.
        if (!separator) url_.path_ += '/';
      } else {
        // Step 1.4: any other segment is appended.
        url_.path_ += '/';
        url_.path_ += buffer_;
      }
      buffer_.clear();
      // Steps 1.6-1.7.
      if (c == '?') {
        url_.query_.emplace();
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment_.emplace();
        state_ = State::kFragment;
      }
      return;
    }
    // Step 2.2: other code points are encoded with the path percent-encode set.
    append_percent_encoded(buffer_, current_byte(), EncodeSet::kPath);
  }

  // "Shorten a URL's path" for a non-file URL: remove the last segment, if any. Each byte is
  // removed at most once, so repeated ".." stays linear.
  void shorten_path() {
    const std::size_t slash = url_.path_.rfind('/');
    if (slash != std::string::npos) url_.path_.erase(slash);
  }

  int peek() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? static_cast<unsigned char>(input_[next]) : kEof;
  }

  std::string_view current_byte() const {
    return std::string_view(&input_[static_cast<std::size_t>(pointer_)], 1);
  }

  std::string input_;
  Url url_;
  State state_ = State::kSchemeStart;
  std::ptrdiff_t pointer_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

Result<Url> parse(std::string_view input) {
  return Parser(clean_input(input)).run();
}

std::string Url::href() const {
  // URL serializer: scheme ":", then "//" userinfo host port when there is a host, path, query,
  // fragment.
  std::string out = scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += *host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  }
  out += path_;
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::optional<std::string_view> Url::host() const {
  if (!host_) return std::nullopt;
  return std::string_view(*host_);
}

std::uint16_t Url::port_or_default() const {
  if (port_) return *port_;
  return default_port(scheme_).value_or(0);
}

std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

Result<Ok> Url::set_port(std::string_view value) {
  // Port setter, step 1: http and https URLs always have a non-empty host, so they can have a port.
  // Step 2: the empty string removes the port.
  if (value.empty()) {
    port_.reset();
    return Ok{};
  }
  // Step 3: the basic URL parser in the port state with a state override: tab and newline are
  // removed, the leading digits are the port and whatever follows them is ignored; no digits at all
  // is failure.
  std::string digits;
  for (const char c : value) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (!is_ascii_digit(static_cast<unsigned char>(c))) break;
    digits += c;
  }
  if (digits.empty()) return error(kErrorInvalidPort);
  const auto port = port_from_digits(digits);
  if (!port) return error(kErrorInvalidPort);
  port_ = port == default_port(scheme_) ? std::nullopt : port;
  return Ok{};
}

Result<Ok> Url::set_port(std::uint16_t port) {
  return set_port(std::to_string(port));
}

}  // namespace nl::url
