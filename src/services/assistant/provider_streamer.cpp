/*
 * Passes one model call with tools to the client, adding the turn's model and token limit, once
 * the client has said that it supports tools.
 */
#include "services/assistant/provider_streamer.h"

#include "services/assistant/chat_errors.h"

namespace quillmere {

StreamEnd ProviderStreamer::stream(std::vector<ChatMessage> messages, std::vector<ToolDefinition> tools,
                                   ChatSink sink, StreamCancelled cancelled) const {
  if (!provider_->supports_tools())
    throw no_tool_support_error(ai_provider_type_as_str(provider_->provider_type()));
  return provider_->chat_stream_with_tools(std::move(messages), model_, max_tokens_, std::move(tools),
                                           std::move(sink), std::move(cancelled));
}

}  // namespace quillmere
