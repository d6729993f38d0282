/*
 * Turns copies of the dispatcher's slots and queue into JSON text. Each encoder drives one writer
 * from the opening bracket to take(), and each key must be followed by its value before the next
 * key. Slots and queue entries are written in the order given, with no sorting here.
 */
#include "dispatcher/listings.hpp"

#include "json/writer.hpp"

namespace kelbo::dispatcher {
namespace {

void writeSlotRecord(json::Writer& writer, const slotState& slot) {
  writer.beginObject();
  writer.key("Config").beginObject();
  writer.key("Name").string(slot.Config.Name);
  writer.key("URL").string(slot.Config.URL);
  writer.endObject();
  writer.key("status").string(slot.Status);
  // Zero and empty mean unset, so these keys are left out, while assigned_at is written even for a
  // slot without an issue.
  if (slot.AssignedIssue != 0) writer.key("assigned_issue").integer(slot.AssignedIssue);
  if (!slot.AssignedRepo.empty()) writer.key("assigned_repo").string(slot.AssignedRepo);
  writer.key("assigned_at").time(slot.AssignedAt);
  if (slot.StatusCommentID != 0) writer.key("status_comment_id").integer(slot.StatusCommentID);
  writer.endObject();
}

}  // namespace

std::string encodeSlotListing(const SlotListing& listing) {
  json::Writer writer;
  writer.beginObject();
  writer.key("queue_length").integer(listing.queueLength);
  writer.key("slots").beginObject();
  for (const slotState& slot : listing.slots) {
    writer.key(slot.Config.Name);
    writeSlotRecord(writer, slot);
  }
  writer.endObject();
  writer.endObject();
  return writer.take();
}

std::string shownStatus(const slotState& slot) {
  // The order matters: a slot that is both lost and passed over shows as lost.
  if (slot.lost) return "lost";
  if (slot.passedOver) return "passed over";
  return slot.Status;
}

std::string encodeSlotWatch(const SlotListing& listing) {
  json::Writer writer;
  writer.beginObject();
  for (const slotState& slot : listing.slots) {
    // With no slot set aside the result is an empty object.
    if (slot.lost || slot.passedOver) writer.key(slot.Config.Name).string(shownStatus(slot));
  }
  writer.endObject();
  return writer.take();
}

std::string encodeQueueListing(const std::vector<queuedWork>& queue) {
  json::Writer writer;
  writer.beginArray();
  for (const queuedWork& work : queue) {
    writer.beginObject();
    writer.key("evt");
    wire::writeWakeupEvent(writer, work.Evt);
    writer.key("intent").string(work.Intent);
    writer.endObject();
  }
  writer.endArray();
  return writer.take();
}

}  // namespace kelbo::dispatcher
