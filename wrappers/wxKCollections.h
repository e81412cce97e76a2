// Read-only collections of wrappers refreshed from a library's count and
// item getters (the image-format collection is one, wxKImages.h).
#ifndef WX_K_COLLECTIONS_H
#define WX_K_COLLECTIONS_H

#include <wx/object.h>

#include <algorithm>
#include <vector>

#include "wxKObject.h"

namespace Vantor::Collections {

template <class T>
class wxKReadOnlyCollection : public wxObject {
public:
    virtual int GetVersion() const { return m_version; }
    virtual void Touch() { ++m_version; }
    virtual int GetCount() const = 0;
    virtual T Get(int index) const = 0;
    // Copies the GetCount() items into arValues (room provided by the caller).
    virtual void GetAll(T *arValues) const = 0;
    // The position of the first item equal to value, or -1.
    virtual int IndexOf(const T &value) const = 0;

private:
    int m_version = 0;
};

// A read-only list of wrappers made over the handles that getItem returns
// for the indexes below getCount's number. A refresh keeps the wrapper of
// every handle found again (calling OnRefreshItem on it) and makes the
// others with fromHandle. With ownsItems the collection deletes the wrappers
// it drops and those it holds when destroyed.
template <class T>
class wxKObjectStaticReadOnlyCollection : public wxKReadOnlyCollection<T *> {
public:
    typedef KResult (*GetCountProc)(KInt32 *pValue);
    typedef KResult (*GetItemProc)(KUInt32 index, HKObject *pValue);
    typedef T *(*FromHandleProc)(HKObject handle);

    wxKObjectStaticReadOnlyCollection(GetCountProc getCount, GetItemProc getItem, FromHandleProc fromHandle,
                                      bool ownsItems)
        : m_getCount(getCount), m_getItem(getItem), m_fromHandle(fromHandle), m_ownsItems(ownsItems) {
        if (!fromHandle) KThrowArgumentNullException(wxS("pFromHandleProc"));
        RefreshItems();
    }

    ~wxKObjectStaticReadOnlyCollection() override {
        if (m_ownsItems)
            for (T *item : m_items) delete item;
    }

    int GetCount() const override { return static_cast<int>(m_items.size()); }

    T *Get(int index) const override {
        if (index < 0)
            throw new wxKArgumentOutOfRangeException(KE_ArgumentOutOfRange, wxS("index is less than zero"),
                                                     wxS("index"));
        if (index >= GetCount())
            throw new wxKArgumentOutOfRangeException(KE_ArgumentOutOfRange,
                                                     wxS("is greater than or equal to GetCount()"), wxS("index"));
        return m_items[static_cast<size_t>(index)];
    }

    void GetAll(T **arValues) const override {
        if (!arValues) KThrowArgumentNullException(wxS("arValues"));
        std::copy(m_items.begin(), m_items.end(), arValues);
    }

    int IndexOf(T *const &value) const override {
        auto found = std::find(m_items.begin(), m_items.end(), value);
        return found == m_items.end() ? -1 : static_cast<int>(found - m_items.begin());
    }

    virtual void OnRefreshItem(T *) {}

    void RefreshItems() {
        std::vector<T *> old;
        old.swap(m_items);
        try {
            KInt32 count = 0;
            KCheck(m_getCount(&count));
            m_items.reserve(static_cast<size_t>(count > 0 ? count : 0));
            for (KInt32 i = 0; i < count; ++i) {
                HKObject handle = nullptr;
                KCheck(m_getItem(static_cast<KUInt32>(i), &handle));
                auto kept = std::find_if(old.begin(), old.end(),
                                         [handle](T *item) { return item->GetHandle() == handle; });
                if (kept != old.end()) {
                    T *item = *kept;
                    m_items.push_back(item);
                    old.erase(kept);
                    OnRefreshItem(item);
                } else {
                    T *item = m_fromHandle(handle);
                    try {
                        m_items.push_back(item);
                    } catch (...) {
                        if (m_ownsItems) delete item;
                        throw;
                    }
                }
            }
            this->Touch();
        } catch (...) {
            if (m_ownsItems) {
                for (T *item : m_items) delete item;
                for (T *item : old) delete item;
            }
            m_items.clear();
            throw;
        }
        if (m_ownsItems)
            for (T *item : old) delete item;
    }

private:
    std::vector<T *> m_items;
    GetCountProc m_getCount;
    GetItemProc m_getItem;
    FromHandleProc m_fromHandle;
    bool m_ownsItems;
};

}  // namespace Vantor::Collections

#endif
