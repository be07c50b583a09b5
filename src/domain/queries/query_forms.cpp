/*
 * Reads the create and update forms of saved queries and folders, and merges updates into stored
 * records. Create forms insist on the members a new record cannot do without, while update forms
 * leave every member optional. A merge takes the stored record by value, overwrites the members
 * the form gives and returns the result, so the caller still has to save it.
 */
#include "domain/queries/query_forms.h"

#include "support/json/record_reader.h"

namespace quillmere {

QueryFormData JsonReader<QueryFormData>::read(const Json& node) {
  using R = QueryFormData;
  // Only name and query must be present. The language and tags are not optionals in the record, so
  // a missing one falls back to the record's default.
  static constexpr auto reader = record_reader<R>(
      "QueryFormData", required_field<&R::name>("name"), required_field<&R::query>("query"),
      defaulted_field<&R::query_language>("queryLanguage"), optional_field<&R::description>("description"),
      optional_field<&R::folder_id>("folderId"), optional_field<&R::position>("position"),
      defaulted_field<&R::tags>("tags"));
  return reader.read(node);
}

QueryUpdateData JsonReader<QueryUpdateData>::read(const Json& node) {
  using R = QueryUpdateData;
  // With every field optional, an empty object is a valid update that changes nothing.
  static constexpr auto reader = record_reader<R>(
      "QueryUpdateData", optional_field<&R::name>("name"), optional_field<&R::query>("query"),
      optional_field<&R::query_language>("queryLanguage"), optional_field<&R::description>("description"),
      optional_field<&R::folder_id>("folderId"), optional_field<&R::position>("position"),
      optional_field<&R::tags>("tags"));
  return reader.read(node);
}

QueryFolderFormData JsonReader<QueryFolderFormData>::read(const Json& node) {
  using R = QueryFolderFormData;
  // A folder needs only a name; without a parent id it is not nested.
  static constexpr auto reader = record_reader<R>(
      "QueryFolderFormData", required_field<&R::name>("name"), optional_field<&R::parent_id>("parentId"),
      optional_field<&R::connection_id>("connectionId"), optional_field<&R::position>("position"),
      optional_field<&R::expanded>("expanded"), optional_field<&R::description>("description"),
      optional_field<&R::color>("color"), optional_field<&R::icon>("icon"));
  return reader.read(node);
}

QueryFolderUpdateData JsonReader<QueryFolderUpdateData>::read(const Json& node) {
  using R = QueryFolderUpdateData;
  static constexpr auto reader = record_reader<R>(
      "QueryFolderUpdateData", optional_field<&R::name>("name"), optional_field<&R::parent_id>("parentId"),
      optional_field<&R::connection_id>("connectionId"), optional_field<&R::position>("position"),
      optional_field<&R::expanded>("expanded"), optional_field<&R::description>("description"),
      optional_field<&R::color>("color"), optional_field<&R::icon>("icon"));
  return reader.read(node);
}

namespace {

// For stored members that always hold a value, such as a name: a given value replaces it and an
// absent one leaves it alone.
template <typename T>
void take(T& stored, const std::optional<T>& given) {
  if (given) stored = *given;
}

// For stored members that are optional themselves. The overload above drops out here, because T
// would have to be both the optional and its content. An absent value means "keep", so an update
// can replace a parent id but cannot clear it.
template <typename T>
void take(std::optional<T>& stored, const std::optional<T>& given) {
  if (given) stored = given;
}

}  // namespace

// An update holding only a name changes the name and returns the query text, tags and the rest as
// they were stored.
SavedQuery merge_query_update(SavedQuery stored, const QueryUpdateData& data) {
  take(stored.name, data.name);
  take(stored.query, data.query);
  take(stored.query_language, data.query_language);
  take(stored.description, data.description);
  take(stored.folder_id, data.folder_id);
  take(stored.position, data.position);
  take(stored.tags, data.tags);
  return stored;
}

// The id and both time stamps are not part of the form and come back as stored; a new update time
// is not set here.
QueryFolder merge_folder_update(QueryFolder stored, const QueryFolderUpdateData& data) {
  take(stored.name, data.name);
  take(stored.parent_id, data.parent_id);
  take(stored.connection_id, data.connection_id);
  take(stored.position, data.position);
  take(stored.expanded, data.expanded);
  take(stored.description, data.description);
  take(stored.color, data.color);
  take(stored.icon, data.icon);
  return stored;
}

}  // namespace quillmere
