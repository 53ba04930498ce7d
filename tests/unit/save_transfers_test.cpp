#include <gtest/gtest.h>

#include "bridge/save_transfers.h"

namespace pelvar::bridge {
namespace {

IpcRequest from(const std::string& address, const std::string& webview = "main") {
    IpcRequest request;
    request.command = "save_file";
    request.window_label = "main";
    request.webview_label = webview;
    request.origin_url = address;
    return request;
}

const std::string kPage = "http://localhost:5173/pagina";

TEST(SaveTransfers, AreBoundToTheWebViewAndOriginThatOpenedThem) {
    SaveTransfers transfers;
    auto key = transfers.open(from(kPage), "a", 8);
    ASSERT_TRUE(key.ok());
    EXPECT_FALSE(transfers.claim(from("http://localhost:5174/pagina"), *key).ok());
    EXPECT_FALSE(transfers.claim(from("null"), *key).ok());
    EXPECT_FALSE(transfers.claim(from(kPage, "other"), *key).ok());
    // Another address of the same origin (a page that moved through its history) may go on.
    auto claimed = transfers.claim(from("http://localhost:5173/outra?x=1"), *key);
    ASSERT_TRUE(claimed.ok());
    // One slice at a time.
    EXPECT_EQ(transfers.claim(from(kPage), *key).error(), kUnknownTransfer);
    auto taken = transfers.take(**claimed, "Zm9v");
    ASSERT_TRUE(taken.ok());
    EXPECT_FALSE(taken.value());
    claimed = transfers.claim(from(kPage), *key);
    ASSERT_TRUE(claimed.ok());
    taken = transfers.take(**claimed, "YmFy");
    ASSERT_TRUE(taken.ok());
    EXPECT_TRUE(taken.value());
    EXPECT_EQ(std::string((*claimed)->payload->bytes.begin(), (*claimed)->payload->bytes.end()), "foobar");
    // Finished.
    EXPECT_EQ(transfers.claim(from(kPage), *key).error(), kUnknownTransfer);
}

// A page that opens transfers and never finishes them holds no more than the limits, and
// what it left behind goes with its document or after a silence.
TEST(SaveTransfers, AreCappedAndDroppedWithTheirDocumentOrSilence) {
    SaveTransfers transfers({.transfers = 2, .bytes = 3000, .idle = std::chrono::hours(1)});
    EXPECT_EQ(transfers.open(from(kPage), "a", 4000).error(), kTooManyTransfers);
    auto first = transfers.open(from(kPage), "a", 2000);
    auto second = transfers.open(from(kPage), "a", 400);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(transfers.open(from(kPage), "a", 4).error(), kTooManyTransfers);

    // Another window's new document leaves them; their own window's takes them away.
    transfers.document_replaced("other");
    EXPECT_EQ(transfers.open_count(), 2u);
    transfers.document_replaced("main");
    EXPECT_EQ(transfers.open_count(), 0u);
    EXPECT_EQ(transfers.claim(from(kPage), *first).error(), kUnknownTransfer);
    // Their bytes were given back.
    EXPECT_TRUE(transfers.open(from(kPage), "a", 2000).ok());

    SaveTransfers quiet({.transfers = 1, .bytes = 3000, .idle = std::chrono::milliseconds(0)});
    auto stale = quiet.open(from(kPage), "a", 8);
    ASSERT_TRUE(stale.ok());
    EXPECT_TRUE(quiet.open(from(kPage), "a", 8).ok());
    EXPECT_EQ(quiet.claim(from(kPage), *stale).error(), kUnknownTransfer);
}

// A transfer whose slice is being decoded when its document goes ends with that slice.
TEST(SaveTransfers, ANewDocumentDuringASliceEndsTheTransfer) {
    SaveTransfers transfers({.transfers = 1, .bytes = 3000, .idle = std::chrono::hours(1)});
    auto key = transfers.open(from(kPage), "a", 8);
    auto claimed = transfers.claim(from(kPage), *key);
    transfers.document_replaced("main");
    EXPECT_EQ(transfers.take(**claimed, "Zm9v").error(), kUnknownTransfer);
    claimed = Result<std::shared_ptr<SaveTransfer>>(fail("dropped"));
    EXPECT_TRUE(transfers.open(from(kPage), "a", 8).ok());
}

}  // namespace
}  // namespace pelvar::bridge
