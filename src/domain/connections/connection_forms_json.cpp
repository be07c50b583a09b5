/*
 * Turns the JSON arguments of the group and connection commands into their form structs. Each read
 * function holds one table that binds JSON keys to struct members and marks them required or
 * optional, then hands the node to that table. The tables are static constexpr, so they are built
 * at compile time and shared by all calls.
 */
#include "domain/connections/connection_forms_json.h"

#include "domain/connections/connection_config_json.h"
#include "support/json/record_reader.h"

namespace quillmere {

GroupFormData JsonReader<GroupFormData>::read(const Json& node) {
  using G = GroupFormData;
  static constexpr auto reader = record_reader<G>(
      "GroupFormData", required_field<&G::name>("name"), optional_field<&G::description>("description"),
      optional_field<&G::parent_id>("parentId"), optional_field<&G::color>("color"),
      optional_field<&G::icon>("icon"), optional_field<&G::order>("order"));
  return reader.read(node);
}

ConnectionFormData JsonReader<ConnectionFormData>::read(const Json& node) {
  using F = ConnectionFormData;
  // The keys are the camelCase JSON names, so group_id is bound to "groupId" and read_only to
  // "readOnly"; a key changed here must change in the sender too.
  static constexpr auto reader = record_reader<F>(
      "ConnectionFormData", required_field<&F::name>("name"), required_field<&F::type>("type"),
      required_field<&F::config>("config"), optional_field<&F::group_id>("groupId"),
      optional_field<&F::color>("color"), optional_field<&F::icon>("icon"),
      optional_field<&F::favorite>("favorite"), optional_field<&F::read_only>("readOnly"),
      optional_field<&F::notes>("notes"), optional_field<&F::tags>("tags"));
  return reader.read(node);
}

ConnectionPatchData JsonReader<ConnectionPatchData>::read(const Json& node) {
  using P = ConnectionPatchData;
  // Every entry is optional, so a patch may name just the fields it changes. Type, config and
  // group have no entry because the struct has no member for them.
  static constexpr auto reader =
      record_reader<P>("ConnectionPatchData", optional_field<&P::name>("name"),
                       optional_field<&P::color>("color"), optional_field<&P::icon>("icon"),
                       optional_field<&P::favorite>("favorite"), optional_field<&P::read_only>("readOnly"),
                       optional_field<&P::notes>("notes"), optional_field<&P::tags>("tags"));
  return reader.read(node);
}

TestConnectionRequest JsonReader<TestConnectionRequest>::read(const Json& node) {
  using T = TestConnectionRequest;
  static constexpr auto reader =
      record_reader<T>("TestConnectionRequest", required_field<&T::name>("name"),
                       required_field<&T::type>("type"), required_field<&T::config>("config"));
  return reader.read(node);
}

}  // namespace quillmere
