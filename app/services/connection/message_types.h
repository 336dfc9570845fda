/*
 * Gives each protocol message type a compile-time name and declares a table that pairs those names
 * with the direction they travel. Code that builds or compares types uses the constants, while a
 * check on a type's text asks isKnownMessageType, which needs the direction as well because one
 * name may be valid both ways. A constant by itself does not make a type known: the table needs a
 * row for it, and two rows if it travels both ways.
 */
#pragma once

#include <QLatin1String>
#include <QString>

#include <span>

namespace quelto {

// Every message type of the server protocol, named after its wire text. A name that travels in
// both directions is one constant.
namespace MessageType {
// These are views of string literals, fixed at compile time, so they need no start-up
// initialisation and can be used from other static initialisers. Comparing one with a QString
// allocates nothing. The quoted text is what the server sees; renaming a constant is harmless to
// the protocol, changing its text is not.
inline constexpr QLatin1String login{"login"};
// The underscore is there because "register" is a reserved word in C++; the wire text has none.
inline constexpr QLatin1String register_{"register"};
inline constexpr QLatin1String ping{"ping"};
inline constexpr QLatin1String getUsers{"get_users"};
inline constexpr QLatin1String getRegisteredUsers{"get_registered_users"};
inline constexpr QLatin1String getUserStatus{"get_user_status"};
inline constexpr QLatin1String getUserProfile{"get_user_profile"};
inline constexpr QLatin1String updateUserProfile{"update_user_profile"};
inline constexpr QLatin1String getAvatar{"get_avatar"};
inline constexpr QLatin1String uploadAvatar{"upload_avatar"};
inline constexpr QLatin1String deleteAvatar{"delete_avatar"};
inline constexpr QLatin1String getCommunicationRequests{"get_communication_requests"};
// Four close names share this stem: this one, the plural "communication_requests", and the forms
// ending in "_response" and "_status". They are separate types and none stands in for another.
inline constexpr QLatin1String communicationRequest{"communication_request"};
inline constexpr QLatin1String communicationRequestResponse{"communication_request_response"};
inline constexpr QLatin1String getCommunicationState{"get_communication_state"};
// The whole of this text is also the beginning of "message_delivered", "message_read",
// "message_sent" and others, so a type has to be compared as a complete string, never by prefix.
inline constexpr QLatin1String message{"message"};
// These names are separate from the "messageType" value inside a record, whose default "text" is
// not a type in this list.
inline constexpr QLatin1String mediaMessage{"media_message"};
inline constexpr QLatin1String e2eeMessage{"e2ee_message"};
inline constexpr QLatin1String messageDelivered{"message_delivered"};
inline constexpr QLatin1String messageRead{"message_read"};
inline constexpr QLatin1String typing{"typing"};
inline constexpr QLatin1String messageReaction{"message_reaction"};
inline constexpr QLatin1String editMessage{"edit_message"};
inline constexpr QLatin1String deleteMessageForEveryone{"delete_message_for_everyone"};
inline constexpr QLatin1String pinMessage{"pin_message"};
inline constexpr QLatin1String unpinMessage{"unpin_message"};
inline constexpr QLatin1String getOfflineMessages{"get_offline_messages"};
inline constexpr QLatin1String e2eePublishBundle{"e2ee_publish_bundle"};
inline constexpr QLatin1String e2eeRemoveBundle{"e2ee_remove_bundle"};
inline constexpr QLatin1String e2eeGetBundle{"e2ee_get_bundle"};
inline constexpr QLatin1String e2eeInvite{"e2ee_invite"};
inline constexpr QLatin1String e2eeInviteResponse{"e2ee_invite_response"};
inline constexpr QLatin1String getTrustState{"get_trust_state"};
inline constexpr QLatin1String trustUpdate{"trust_update"};
inline constexpr QLatin1String getGroups{"get_groups"};
inline constexpr QLatin1String createGroup{"create_group"};
inline constexpr QLatin1String addGroupMembers{"add_group_members"};
inline constexpr QLatin1String getGroupMessages{"get_group_messages"};
// Differs from groupMessages by one letter, and both have the same C++ type, so a mix-up compiles
// and shows only when a comparison fails at run time.
inline constexpr QLatin1String groupMessage{"group_message"};
inline constexpr QLatin1String groupTyping{"group_typing"};
// Group names cannot be formed by putting "group_" before the private ones: "message_reaction"
// corresponds to "group_reaction", and "delete_message_for_everyone" to "group_delete_message".
// Use the constants rather than assembling the text.
inline constexpr QLatin1String groupReaction{"group_reaction"};
inline constexpr QLatin1String groupEditMessage{"group_edit_message"};
inline constexpr QLatin1String groupDeleteMessage{"group_delete_message"};
// The one-to-one call names start with "call_" and the group call ones with "group_call_", so a
// test for the first prefix does not take in the second.
inline constexpr QLatin1String callOffer{"call_offer"};
inline constexpr QLatin1String callAnswer{"call_answer"};
inline constexpr QLatin1String callIceCandidate{"call_ice_candidate"};
inline constexpr QLatin1String callReject{"call_reject"};
inline constexpr QLatin1String callEnd{"call_end"};
inline constexpr QLatin1String callConnected{"call_connected"};
inline constexpr QLatin1String getPendingCall{"get_pending_call"};
inline constexpr QLatin1String chatgptRequest{"chatgpt_request"};
inline constexpr QLatin1String velmoraAiRequest{"velmora_ai_request"};
inline constexpr QLatin1String getVelmoraAiHistory{"get_velmora_ai_history"};
inline constexpr QLatin1String clearVelmoraAiHistory{"clear_velmora_ai_history"};
inline constexpr QLatin1String getAutoReplySettings{"get_auto_reply_settings"};
inline constexpr QLatin1String setAutoReplySettings{"set_auto_reply_settings"};
inline constexpr QLatin1String clearAutoReplyHistory{"clear_auto_reply_history"};
// From here the names begin with "group_call_", which also begins with "group_". Code that sorts
// types by prefix has to test the longer one first, or group calls land among the group chat
// types.
inline constexpr QLatin1String groupCallSync{"group_call_sync"};
inline constexpr QLatin1String groupCallGet{"group_call_get"};
inline constexpr QLatin1String groupCallStart{"group_call_start"};
inline constexpr QLatin1String groupCallJoin{"group_call_join"};
inline constexpr QLatin1String groupCallWatch{"group_call_watch"};
inline constexpr QLatin1String groupCallJoinRequest{"group_call_join_request"};
inline constexpr QLatin1String groupCallJoinResponse{"group_call_join_response"};
inline constexpr QLatin1String groupCallLeave{"group_call_leave"};
inline constexpr QLatin1String groupCallUnwatch{"group_call_unwatch"};
inline constexpr QLatin1String groupCallHeartbeat{"group_call_heartbeat"};
inline constexpr QLatin1String groupCallPresence{"group_call_presence"};
inline constexpr QLatin1String groupCallSignal{"group_call_signal"};
inline constexpr QLatin1String groupCallMute{"group_call_mute"};
inline constexpr QLatin1String groupCallVideo{"group_call_video"};
inline constexpr QLatin1String groupCallModerate{"group_call_moderate"};
inline constexpr QLatin1String groupCallFeature{"group_call_feature"};
inline constexpr QLatin1String groupCallPin{"group_call_pin"};
inline constexpr QLatin1String groupCallStageInvite{"group_call_stage_invite"};
inline constexpr QLatin1String groupCallStageInviteResponse{"group_call_stage_invite_response"};
inline constexpr QLatin1String groupCallTakeHost{"group_call_take_host"};
inline constexpr QLatin1String pulseRequest{"pulse_request"};
inline constexpr QLatin1String pulseAccept{"pulse_accept"};
inline constexpr QLatin1String pulseDecline{"pulse_decline"};
inline constexpr QLatin1String pulseCancel{"pulse_cancel"};
inline constexpr QLatin1String pulseSync{"pulse_sync"};
// The list starts over here with names that mostly report a result or a state. Position in the
// list carries no meaning to the code; the direction of a type is stated by its table rows.
inline constexpr QLatin1String connected{"connected"};
inline constexpr QLatin1String loginSuccess{"login_success"};
inline constexpr QLatin1String loginError{"login_error"};
inline constexpr QLatin1String registerSuccess{"register_success"};
inline constexpr QLatin1String registerError{"register_error"};
// The general error has this bare name, while areas such as login, groups and calls have their own
// names ending in "_error". Comparing with this constant does not match those.
inline constexpr QLatin1String error{"error"};
inline constexpr QLatin1String users{"users"};
inline constexpr QLatin1String registeredUsers{"registered_users"};
inline constexpr QLatin1String userStatus{"user_status"};
inline constexpr QLatin1String userProfile{"user_profile"};
inline constexpr QLatin1String userProfileUpdated{"user_profile_updated"};
inline constexpr QLatin1String avatarData{"avatar_data"};
inline constexpr QLatin1String avatarUpdated{"avatar_updated"};
inline constexpr QLatin1String communicationRequests{"communication_requests"};
inline constexpr QLatin1String communicationRequestStatus{"communication_request_status"};
inline constexpr QLatin1String communicationState{"communication_state"};
inline constexpr QLatin1String messageSent{"message_sent"};
inline constexpr QLatin1String reactionUpdate{"reaction_update"};
inline constexpr QLatin1String messageEdited{"message_edited"};
inline constexpr QLatin1String messageDeleted{"message_deleted"};
inline constexpr QLatin1String pinnedMessageUpdated{"pinned_message_updated"};
inline constexpr QLatin1String offlineMessagesComplete{"offline_messages_complete"};
inline constexpr QLatin1String e2eeBundlePublished{"e2ee_bundle_published"};
inline constexpr QLatin1String e2eePrekeyBundle{"e2ee_prekey_bundle"};
inline constexpr QLatin1String e2eeInviteStatus{"e2ee_invite_status"};
inline constexpr QLatin1String e2eeMessageError{"e2ee_message_error"};
inline constexpr QLatin1String trustState{"trust_state"};
// One letter longer than trustUpdate, and a different type: "trust_update" does not match it.
inline constexpr QLatin1String trustUpdated{"trust_updated"};
inline constexpr QLatin1String groups{"groups"};
inline constexpr QLatin1String groupCreated{"group_created"};
inline constexpr QLatin1String groupUpdated{"group_updated"};
inline constexpr QLatin1String groupError{"group_error"};
inline constexpr QLatin1String groupMessages{"group_messages"};
inline constexpr QLatin1String groupReactionUpdate{"group_reaction_update"};
inline constexpr QLatin1String groupMessageEdited{"group_message_edited"};
inline constexpr QLatin1String groupMessageDeleted{"group_message_deleted"};
inline constexpr QLatin1String callUnavailable{"call_unavailable"};
inline constexpr QLatin1String callError{"call_error"};
inline constexpr QLatin1String pendingCallEmpty{"pending_call_empty"};
inline constexpr QLatin1String chatgptResult{"chatgpt_result"};
inline constexpr QLatin1String chatgptError{"chatgpt_error"};
inline constexpr QLatin1String velmoraAiResult{"velmora_ai_result"};
inline constexpr QLatin1String velmoraAiHistory{"velmora_ai_history"};
inline constexpr QLatin1String velmoraAiError{"velmora_ai_error"};
inline constexpr QLatin1String autoReplySettings{"auto_reply_settings"};
inline constexpr QLatin1String autoReplySuggestion{"auto_reply_suggestion"};
inline constexpr QLatin1String autoReplyGoalReached{"auto_reply_goal_reached"};
inline constexpr QLatin1String autoReplyHistoryCleared{"auto_reply_history_cleared"};
inline constexpr QLatin1String autoReplyError{"auto_reply_error"};
inline constexpr QLatin1String groupCallState{"group_call_state"};
inline constexpr QLatin1String groupCallInvite{"group_call_invite"};
// Several group call names come in near pairs, such as join and joined, watch and watching,
// moderate and moderation. Each is its own wire text, so choose by the exact spelling.
inline constexpr QLatin1String groupCallJoined{"group_call_joined"};
inline constexpr QLatin1String groupCallWatching{"group_call_watching"};
inline constexpr QLatin1String groupCallJoinRequestStatus{"group_call_join_request_status"};
inline constexpr QLatin1String groupCallLeft{"group_call_left"};
inline constexpr QLatin1String groupCallError{"group_call_error"};
inline constexpr QLatin1String groupCallModeration{"group_call_moderation"};
inline constexpr QLatin1String pulseInvite{"pulse_invite"};
inline constexpr QLatin1String pulseState{"pulse_state"};
inline constexpr QLatin1String pulseMatch{"pulse_match"};
inline constexpr QLatin1String pulseWaiting{"pulse_waiting"};
inline constexpr QLatin1String pulseClosed{"pulse_closed"};
inline constexpr QLatin1String pulseError{"pulse_error"};
inline constexpr QLatin1String disconnected{"disconnected"};
inline constexpr QLatin1String e2eeStatus{"e2ee_status"};
inline constexpr QLatin1String outboxQueued{"outbox_queued"};
// Not interchangeable with the delivery status texts of message records, though the words overlap:
// deliveryStatusRank gives "sending" 2 but "outbox_sending" 0, so a type passed as a status would
// never raise the one shown.
inline constexpr QLatin1String outboxSending{"outbox_sending"};
inline constexpr QLatin1String outboxFailed{"outbox_failed"};
inline constexpr QLatin1String outboxSent{"outbox_sent"};
}  // namespace MessageType

// Seen from this app: what it sends, what it receives, and what it raises for itself. There is no
// value for "both ways"; that is expressed by a second table row. As a scoped enum it does not
// convert to an integer silently.
enum class MessageDirection { toServer, fromServer, local };

// The name alone is not a unique key, since a type sent both ways has two rows that differ only in
// direction. A lookup has to compare both fields.
struct MessageTypeEntry {
    // A view that owns no characters, so the text must outlive the row. The constants above meet
    // this because string literals last for the whole run; a view of a temporary buffer would be
    // left dangling.
    QLatin1String name;
    MessageDirection direction;
};

// The whole table: one row per type and direction (a type sent both ways has two rows); local
// events never go on the wire.
std::span<const MessageTypeEntry> messageTypeTable();

// Whether `type` is in the table for that direction.
bool isKnownMessageType(const QString &type, MessageDirection direction);

}  // namespace quelto
