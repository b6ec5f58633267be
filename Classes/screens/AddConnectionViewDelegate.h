// What the add-workstation screen tells the screen that opened it.
#pragma once

class AddConnectionView;

class AddConnectionViewDelegate
{
public:
    virtual ~AddConnectionViewDelegate() = default;
    // A workstation was registered with the bot.
    virtual void addConnectionViewSuccess(AddConnectionView *) { }
};
