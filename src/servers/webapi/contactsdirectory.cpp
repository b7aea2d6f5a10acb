/*
 * Keeps departments, users and groups in memory and serves them as JSON through the routes that
 * Install adds to a web server. Each recognised request goes through Handle, which applies the
 * caller's check, records the request, lets an injected fault replace the reply and then runs the
 * route's answer under mu_. Answers read or change the lists directly, so they must not call the
 * public methods that take mu_ themselves. Replies share one envelope, with resCode 1 for success
 * and 0 for failure.
 */
#include "servers/webapi/contactsdirectory.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <utility>

namespace servers::webapi {

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Passes the length explicitly, so a value with an embedded zero byte is written whole.
void Str(JsonWriter& w, const char* key, const std::string& value) {
  w.Key(key);
  w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

void Int(JsonWriter& w, const char* key, int64_t value) {
  w.Key(key);
  w.Int64(value);
}

// {"resCode":1,"resMessage":"ok"[,"result":...]}
std::string Ok(const std::function<void(JsonWriter&)>& result = {}) {
  rapidjson::StringBuffer sb;
  JsonWriter w(sb);
  w.StartObject();
  Int(w, "resCode", 1);
  Str(w, "resMessage", "ok");
  // The callback must write exactly one JSON value, since the key is already out; a callback with
  // nothing to show writes null. Without a callback the member is left out.
  if (result) {
    w.Key("result");
    result(w);
  }
  w.EndObject();
  return std::string(sb.GetString(), sb.GetSize());
}

void WriteUser(JsonWriter& w, const ContactsDirectory::User& u, bool withDept) {
  w.StartObject();
  Int(w, "userId", u.id);
  Str(w, "userName", u.userName);
  Str(w, "displayName", u.displayName);
  if (withDept) Int(w, "depId", u.depId);
  w.EndObject();
}

// Returns the first match. A missing parameter and an empty one look the same to the caller, which
// the paging and the type filter rely on for their defaults.
std::string Param(const Request& r, const char* name) {
  for (const auto& [key, value] : r.queryParams)
    if (key == name) return value;
  return std::string();
}

// The ids of a JSON array, or of the "userIds" member of an object.
std::vector<int64_t> IdsOf(const std::string& body) {
  // A body that does not parse or has another shape yields an empty list rather than an error.
  // Elements that are not 64-bit integers are skipped, so [1,"2",3.5,4] gives 1 and 4; duplicates
  // are kept.
  std::vector<int64_t> ids;
  rapidjson::Document doc;
  doc.Parse(body.c_str(), body.size());
  if (doc.HasParseError()) return ids;
  const rapidjson::Value* list = &doc;
  if (doc.IsObject()) {
    auto it = doc.FindMember("userIds");
    if (it == doc.MemberEnd()) return ids;
    list = &it->value;
  }
  if (!list->IsArray()) return ids;
  for (const auto& v : list->GetArray())
    if (v.IsInt64()) ids.push_back(v.GetInt64());
  return ids;
}

}  // namespace

ContactsDirectory::ContactsDirectory() = default;
ContactsDirectory::~ContactsDirectory() = default;

// Sets no HTTP status of its own, so a client has to read resCode to notice the failure.
Reply ContactsDirectory::Failure(const std::string& message) {
  rapidjson::StringBuffer sb;
  JsonWriter w(sb);
  w.StartObject();
  Int(w, "resCode", 0);
  Str(w, "resMessage", message);
  w.EndObject();
  return Reply::Json(std::string(sb.GetString(), sb.GetSize()));
}

void ContactsDirectory::AddDept(const Dept& dept) {
  std::lock_guard<std::mutex> g(mu_);
  depts_.push_back(dept);
}

void ContactsDirectory::AddUser(const User& user) {
  std::lock_guard<std::mutex> g(mu_);
  users_.push_back(user);
}

void ContactsDirectory::AddGroup(const Group& group) {
  std::lock_guard<std::mutex> g(mu_);
  groups_.push_back(group);
  // Keeps ids for created groups above those added here: after a group with id 5 the next id is at
  // least 6, and adding id 3 later does not lower it.
  nextGroupId_ = std::max(nextGroupId_, group.id + 1);
}

// Returns a copy, so the caller can read it without the lock while requests go on changing the
// groups.
std::vector<ContactsDirectory::Group> ContactsDirectory::Groups() const {
  std::lock_guard<std::mutex> g(mu_);
  return groups_;
}

std::vector<ContactsDirectory::User> ContactsDirectory::Users() const {
  std::lock_guard<std::mutex> g(mu_);
  return users_;
}

void ContactsDirectory::SetFault(Fault fault) {
  std::lock_guard<std::mutex> g(mu_);
  fault_ = std::move(fault);
}

std::vector<std::string> ContactsDirectory::Seen() const {
  std::lock_guard<std::mutex> g(mu_);
  return seen_;
}

Reply ContactsDirectory::Handle(const Request& r, const std::string& what, const std::function<Reply()>& answer) {
  // A refused request returns before it is recorded, so it does not show up in Seen.
  if (check_)
    if (auto refused = check_(r)) return *refused;
  Fault fault;
  {
    std::lock_guard<std::mutex> g(mu_);
    seen_.push_back(what);
    fault = fault_;
  }
  // Called on a copy and with mu_ released, so a fault may itself call Seen or SetFault without
  // deadlock. The lists may change between this call and the answer.
  if (fault)
    if (auto reply = fault(what)) return *reply;
  std::lock_guard<std::mutex> g(mu_);
  return answer();
}

// Takes no lock: it runs as an answer inside Handle, and the held mu_ keeps the pointers into
// depts_ valid while the tree is written.
std::string ContactsDirectory::DepartmentsJson() const {
  // Written with a list of its own: a tree may be deep.
  const Dept* top = nullptr;
  std::unordered_map<int64_t, std::vector<const Dept*>> children;
  for (const Dept& d : depts_) {
    // The first department with parent 0 becomes the root. A department that cannot be reached
    // from the root through its parents is not written.
    if (d.parentId == 0 && !top)
      top = &d;
    else
      children[d.parentId].push_back(&d);
  }
  if (!top) return Ok([](JsonWriter& w) { w.Null(); });
  return Ok([&](JsonWriter& w) {
    struct Step {
      const Dept* dept;
      size_t next;
    };
    auto open = [&](const Dept* d) {
      w.StartObject();
      Int(w, "depId", d->id);
      Str(w, "depName", d->name);
      Int(w, "parentDepId", d->parentId);
      w.Key("subDepartments");
      w.StartArray();
    };
    // Each step remembers which child comes next, giving a depth-first walk with siblings in the
    // order they were added. With 2 and 3 under 1, and 4 under 2, the departments open as 1, 2, 4,
    // 3.
    std::vector<Step> stack = {{top, 0}};
    open(top);
    while (!stack.empty()) {
      Step& step = stack.back();
      const auto& kids = children[step.dept->id];
      if (step.next < kids.size()) {
        // The index moves on before the push below, which may reallocate the stack and leave step
        // dangling; the loop then fetches it afresh.
        const Dept* kid = kids[step.next++];
        open(kid);
        stack.push_back({kid, 0});
        continue;
      }
      w.EndArray();
      w.EndObject();
      stack.pop_back();
    }
  });
}

// The routes capture this, so the directory must outlive the server's use of them.
void ContactsDirectory::Install(WebApiServer* server, std::function<std::optional<Reply>(const Request&)> check) {
  check_ = std::move(check);
  server->Route("GET", kDepartmentsPath, [this](const Request& r) {
    return Handle(r, "departments", [this] { return Reply::Json(DepartmentsJson()); });
  });
  server->Route("GET", kUsersPath, [this](const Request& r) {
    // Missing, non-numeric, zero and negative values all become 1, so a request without pageSize
    // gets a single user per page.
    const int64_t page = std::max<int64_t>(1, std::atoll(Param(r, "currentPage").c_str()));
    const int64_t size = std::max<int64_t>(1, std::atoll(Param(r, "pageSize").c_str()));
    return Handle(r, "users " + std::to_string(page), [this, page, size] {
      return Reply::Json(Ok([&](JsonWriter& w) {
        w.StartObject();
        Int(w, "currentPage", page);
        Int(w, "pageSize", size);
        Int(w, "totalRowsAmount", static_cast<int64_t>(users_.size()));
        w.Key("items");
        w.StartArray();
        // Page 3 of size 10 starts at index 20 and ends before 30. A page past the end has no
        // items but still reports the full total.
        const size_t from = static_cast<size_t>((page - 1) * size);
        for (size_t i = from; i < users_.size() && i < from + static_cast<size_t>(size); ++i)
          WriteUser(w, users_[i], true);
        w.EndArray();
        w.EndObject();
      }));
    });
  });
  server->Route("GET", kGroupsPath, [this](const Request& r) {
    const std::string type = Param(r, "type");
    return Handle(r, "groups " + type, [this, type] {
      return Reply::Json(Ok([&](JsonWriter& w) {
        w.StartArray();
        for (const Group& group : groups_) {
          if (!type.empty() && group.type != type) continue;
          w.StartObject();
          Int(w, "id", group.id);
          Str(w, "name", group.name);
          Str(w, "type", group.type);
          // Counts member ids as stored, including those with no matching user, which the member
          // list leaves out.
          Int(w, "userNum", static_cast<int64_t>(group.members.size()));
          w.EndObject();
        }
        w.EndArray();
      }));
    });
  });
  server->Route("POST", kGroupsPath, [this](const Request& r) {
    return Handle(r, "create", [this, &r] {
      rapidjson::Document doc;
      doc.Parse(r.body.c_str(), r.body.size());
      if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("type") || !doc["type"].IsString())
        return Failure("bad group");
      Group group;
      // Taken after the body has been checked, so a bad request uses up no id. The reply does not
      // carry the new id; a client finds it by listing the groups.
      group.id = nextGroupId_++;
      group.type = doc["type"].GetString();
      if (doc.HasMember("name") && doc["name"].IsString()) group.name = doc["name"].GetString();
      group.members = IdsOf(r.body);
      groups_.push_back(group);
      return Reply::Json(Ok());
    });
  });
  // "/<id>" (delete) and "/<id>/users" (members, add, remove).
  server->RoutePrefix("*", std::string(kGroupsPath) + "/", [this](const Request& r) {
    // For a path ending in "/7/users", rest is "7/users", idText is "7" and users is true. Without
    // a slash, idText is the whole rest.
    const std::string rest = r.path.substr(std::string(kGroupsPath).size() + 1);
    const size_t slash = rest.find('/');
    const std::string idText = rest.substr(0, slash);
    const bool users = slash != std::string::npos && rest.substr(slash) == "/users";
    // Text that is not a number becomes 0 and is then looked up like any other id.
    const int32_t id = static_cast<int32_t>(std::atol(idText.c_str()));
    std::string what;
    // A combination not listed here gets its 404 without going through Handle, so it is neither
    // checked nor recorded.
    if (!users && r.method == "DELETE")
      what = "delete ";
    else if (users && r.method == "GET")
      what = "members ";
    else if (users && r.method == "POST")
      what = "add ";
    else if (users && r.method == "DELETE")
      what = "remove ";
    else
      return Reply::Json(R"({"error":"not_found"})", 404);
    const std::string kind = what;
    return Handle(r, what + idText, [this, &r, kind, id] {
      auto group = std::find_if(groups_.begin(), groups_.end(), [id](const Group& g) { return g.id == id; });
      if (group == groups_.end()) return Failure("no such group");
      if (kind == "delete ") {
        groups_.erase(group);
        return Reply::Json(Ok());
      }
      if (kind == "members ") {
        return Reply::Json(Ok([&](JsonWriter& w) {
          w.StartArray();
          for (int64_t member : group->members)
            for (const User& u : users_)
              if (u.id == member) WriteUser(w, u, false);
          w.EndArray();
        }));
      }
      // The member list is searched again for each id, since a change invalidates the iterator.
      // Adding [2,3] to {1,2} gives {1,2,3}, and removing [2,9] from that gives {1,3}. A body
      // without usable ids changes nothing and still answers ok.
      for (int64_t user : IdsOf(r.body)) {
        auto at = std::find(group->members.begin(), group->members.end(), user);
        if (kind == "add " && at == group->members.end()) group->members.push_back(user);
        if (kind == "remove " && at != group->members.end()) group->members.erase(at);
      }
      return Reply::Json(Ok());
    });
  });
}

}  // namespace servers::webapi
