/*
 * Redraws the Store page from the tab, query and selection that the click handlers keep:
 * render_store marks the active tab, then render_listings replaces the list and the detail card,
 * and both do nothing without the page's document.
 */
#include "launcher/launcher_app.h"

namespace vantle {

void LauncherApp::render_store() {
    ui::ElementDocument* doc = document(PageId::Store);
    if (!doc) return;
    if (ui::Element* e = doc->GetElementById("store-tab-assets"))
        e->SetAttribute("class", store_tab_ == "assets" ? "" : "ghost");
    if (ui::Element* e = doc->GetElementById("store-tab-plugins"))
        e->SetAttribute("class", store_tab_ == "plugins" ? "" : "ghost");
    render_listings();
}

void LauncherApp::render_listings() {
    ui::ElementDocument* doc = document(PageId::Store);
    if (!doc) return;
    // Either element may be absent; the other one is still filled.
    if (ui::Element* e = doc->GetElementById("store-listings"))
        e->SetInnerRML(store_listings_markup(store_catalogue_, store_tab_, store_query_));
    if (ui::Element* e = doc->GetElementById("store-detail"))
        e->SetInnerRML(store_detail_markup(store_catalogue_, store_selection_));
}

}  // namespace vantle
