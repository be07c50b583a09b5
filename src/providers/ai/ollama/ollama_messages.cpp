/*
 * Translates chat messages into the JSON of Ollama's chat endpoint, and the lines of its reply
 * into stream events. Messages become a list of JSON objects, with or without their content
 * blocks, which is then wrapped into a request body. The reading side keeps usage, the tool-call
 * mark and the id counter in one OllamaStreamState. Lines go in by order of arrival and
 * finish_ollama_stream comes last, since its Done event reports what the lines left in that state.
 */
#include "providers/ai/ollama/ollama_messages.h"

#include <map>
#include <nlohmann/json.hpp>

#include "providers/ai/ai_http.h"
#include "providers/ai/openai/chat_completions_messages.h"
#include "providers/ai/openai/chat_completions_stream.h"

namespace quillmere {
std::vector<Json> to_ollama_plain_messages(const std::vector<ChatMessage>& messages) {
  return to_openai_plain_messages(messages);
}

std::vector<Json> to_ollama_messages(const std::vector<ChatMessage>& messages) {
  // A tool result holds the id of its call but not the name, so the names are gathered from the
  // whole conversation before anything is converted. If an id occurs twice, the later name wins
  // for all its results.
  std::map<std::string, std::string> names;
  for (const auto& message : messages) {
    if (!message.content_blocks) continue;
    for (const auto& block : *message.content_blocks) {
      if (const auto* use = std::get_if<ToolUseBlock>(&block)) names[use->id] = use->name;
    }
  }
  std::vector<Json> out;
  for (const auto& message : messages) {
    if (!message.content_blocks || (message.role != "assistant" && message.role != "user")) {
      out.push_back(plain_chat_message(message));
      continue;
    }
    std::vector<std::string> texts;
    if (message.role == "assistant") {
      Json calls = Json::array();
      for (const auto& block : *message.content_blocks) {
        if (const auto* text = std::get_if<TextBlock>(&block)) {
          texts.push_back(text->text);
        } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
          Json function = Json::object();
          function["name"] = use->name;
          // The input stays a JSON value here, while the chat-completions form sends it as a
          // string of JSON.
          function["arguments"] = use->input;
          Json call = Json::object();
          call["function"] = std::move(function);
          calls.push_back(std::move(call));
        }
      }
      Json assistant = Json::object();
      assistant["role"] = "assistant";
      assistant["content"] = join_message_texts(texts);
      if (!calls.empty()) assistant["tool_calls"] = std::move(calls);
      out.push_back(std::move(assistant));
      continue;
    }
    // Tool messages are pushed as they are met and texts are held back: the blocks text A, result
    // 1, text B become one tool message, then one user message with A and B joined. Results alone
    // add no user message.
    for (const auto& block : *message.content_blocks) {
      if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
        Json tool = Json::object();
        tool["role"] = "tool";
        tool["content"] = tool_result_text(result->content);
        if (!result->tool_use_id.empty()) tool["tool_call_id"] = result->tool_use_id;
        if (const auto name = names.find(result->tool_use_id); name != names.end())
          tool["name"] = name->second;
        out.push_back(std::move(tool));
      } else if (const auto* text = std::get_if<TextBlock>(&block)) {
        texts.push_back(text->text);
      }
    }
    if (!texts.empty()) {
      Json user = Json::object();
      user["role"] = "user";
      user["content"] = join_message_texts(texts);
      out.push_back(std::move(user));
    }
  }
  return out;
}

Json build_ollama_request_body(const std::string& model, std::vector<Json> messages, bool stream,
                               std::optional<std::uint32_t> max_tokens,
                               const std::vector<ToolDefinition>& tools) {
  Json list = Json::array();
  for (auto& m : messages) list.push_back(std::move(m));
  Json body = Json::object();
  body["model"] = model;
  body["messages"] = std::move(list);
  body["stream"] = stream;
  if (max_tokens) {
    Json options = Json::object();
    options["num_predict"] = *max_tokens;
    body["options"] = std::move(options);
  }
  if (!tools.empty()) body["tools"] = function_tool_declarations(tools);
  return body;
}

std::vector<AssistantStreamEvent> handle_ollama_line(OllamaStreamState& state, const Json& line) {
  std::vector<AssistantStreamEvent> events;
  if (!line.is_object()) return events;
  if (const Json* error = ai_member(line, "error"); error && !error->is_null()) {
    throw AppError(AppErrorKind::AI_005, service_error_message(*error));
  }
  const Json* done = ai_member(line, "done");
  // The counters are stored when at least one is not 0, so a final line without them does not
  // report zeros as usage. There is no return here, because the same line can also carry a
  // message.
  if (done && done->is_boolean() && done->get<bool>()) {
    const std::uint32_t prompt = ai_count(ai_member(line, "prompt_eval_count"));
    const std::uint32_t completion = ai_count(ai_member(line, "eval_count"));
    if (prompt != 0 || completion != 0) state.usage = TokenUsage{prompt, completion, prompt + completion};
  }
  const Json* message = ai_member(line, "message");
  if (!message || !message->is_object()) return events;
  if (const std::string* content = ai_text_member(*message, "content"); content && !content->empty()) {
    events.push_back(stream_event::Delta{*content});
  }
  const Json* calls = ai_member(*message, "tool_calls");
  if (!calls || !calls->is_array()) return events;
  for (const auto& call : *calls) {
    const Json* function = ai_member(call, "function");
    const std::string* name = function ? ai_text_member(*function, "name") : nullptr;
    if (!name || name->empty()) continue;
    const Json* arguments = ai_member(*function, "arguments");
    Json input = arguments ? *arguments : Json::object();
    std::string id;
    if (const std::string* given = ai_text_member(call, "id")) {
      id = *given;
    } else {
      // The counter lives in the stream state, so calls without an id become call_1, call_2 and so
      // on across lines instead of starting over at the next line.
      id = "call_" + std::to_string(++state.generated_id_count);
    }
    state.saw_tool_call = true;
    events.push_back(stream_event::ToolUseStart{id, *name});
    // The text is made before the input is moved into the completing event. A call without
    // arguments has the text {} and goes from start straight to complete.
    if (const std::string text = ai_compact(input); text != "{}")
      events.push_back(stream_event::ToolUseInputDelta{id, text});
    events.push_back(stream_event::ToolUseComplete{id, *name, std::move(input)});
  }
  return events;
}

std::vector<AssistantStreamEvent> finish_ollama_stream(OllamaStreamState& state) {
  // A second call returns nothing, so the caller can finish both at the done line and at the end
  // of the stream while the sink gets a single Done.
  if (state.finished) return {};
  state.finished = true;
  std::vector<AssistantStreamEvent> events;
  events.push_back(
      stream_event::Done{"", state.usage, state.saw_tool_call ? StopReason::ToolUse : StopReason::EndTurn});
  return events;
}

}  // namespace quillmere
